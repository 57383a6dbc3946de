#pragma once
// A visitor made of lambdas, for std::visit over the reply variants.
namespace marrowby_vi_client::protocol::detail {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace marrowby_vi_client::protocol::detail
