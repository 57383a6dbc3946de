#!/usr/bin/env bash
# Makes the signed-installer fixtures in OUTDIR, fresh each time (no key is ever kept):
#   ca.pem                 the test CA's certificate
#   unsigned.msi           a small MSI (wixl) that records Version 1.2.3 and the CONFIGAPP
#                          property under the driver's registry key
#   signed.msi             the same, signed by "Marrowby" under the test CA
#   wrong-signer.msi       signed by "marrowby" (other letter case) under the test CA
#   untrusted.msi          signed by a self-signed "Marrowby" outside the test CA
#   tampered.msi           signed.msi's signature attached to a package with other content
# Usage: make-installers.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
# Inside OUTDIR, the tools' temporary files too, so nothing is left elsewhere even when killed.
work=$(mktemp -d "$out/work-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

wxs() {  # version
  cat <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Marrowby Vehicle Interface J2534 Test" Language="1033" Version="$1"
           Manufacturer="Marrowby" UpgradeCode="6d1c4f0a-8f5e-4b8e-9a43-2f6a1b0c7d11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Property Id="CONFIGAPP" Value="none"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Component Id="Registration" Guid="3a0c2b61-5e3f-4f8e-8f6d-9b1e2c3d4e5f" Win64="yes">
        <RegistryKey Root="HKLM" Key="SOFTWARE\\PassThruSupport.04.04\\Marrowby Vehicle Interface">
          <RegistryValue Name="Version" Type="string" Value="$1" KeyPath="yes"/>
          <RegistryValue Name="ConfigApp" Type="string" Value="[CONFIGAPP]"/>
        </RegistryKey>
      </Component>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Registration"/></Feature>
  </Product>
</Wix>
WXS
}

wxs 1.2.3 >"$work/a.wxs"
wxs 1.2.4 >"$work/b.wxs"
wixl -a x64 -o unsigned.msi "$work/a.wxs" 2>/dev/null
wixl -a x64 -o "$work/other.msi" "$work/b.wxs" 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out ca.pem -days 2 \
  -subj "/CN=Marrowby Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/ext.cnf"

signer() {  # name, common name
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj "/CN=$2" 2>/dev/null
  openssl x509 -req -in "$work/$1.csr" -CA ca.pem -CAkey "$work/ca.key" -CAserial "$work/ca.srl" -CAcreateserial \
    -out "$work/$1.pem" -days 2 -extfile "$work/ext.cnf" 2>/dev/null
}
signer good "Marrowby"
signer case "marrowby"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/self.key" -out "$work/self.pem" -days 2 \
  -subj "/CN=Marrowby" -addext "extendedKeyUsage=codeSigning" 2>/dev/null

sign() {  # signer, in, out
  rm -f "$3"
  osslsigncode sign -certs "$work/$1.pem" -key "$work/$1.key" -n "Marrowby J2534 driver" \
    -in "$2" -out "$3" >/dev/null
}
sign good unsigned.msi signed.msi
sign case unsigned.msi wrong-signer.msi
sign self unsigned.msi untrusted.msi
sign good "$work/other.msi" "$work/other-signed.msi"
# The signature of one package on another's content: the digest no longer matches.
osslsigncode extract-signature -in signed.msi -out "$work/sig.p7" >/dev/null
rm -f tampered.msi
osslsigncode attach-signature -sigin "$work/sig.p7" -in "$work/other.msi" -out tampered.msi >/dev/null 2>&1 || true
[ -f tampered.msi ] || { echo "could not make tampered.msi" >&2; exit 1; }
