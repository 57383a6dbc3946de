/*
 * Hands the whole process to run_app and returns its status.
 */
#include "marrowby_vi_gui/startup.hpp"

int main() { return marrowby_vi_gui::run_app(); }
