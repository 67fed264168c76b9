// Trusts a test CA inside the Wine prefix only: adds the PEM certificate
// given on the command line to the current user's Root store.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

#include "base/win_path.h"
#include "crypto/pem.h"
#include "platform/fs.h"

// Turns the PEM file into certificate bytes and puts them in the current user's Root store,
// stopping at the first step that fails. Exits 2 for a wrong argument count and 1 for any failure,
// with the reason on stderr.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca CA.pem\n");
    return 2;
  }
  std::string path = argv[1];
  // Wine maps drive Z: to the Unix root, so a path such as /tmp/ca.pem gets that drive in front;
  // other paths pass unchanged.
  if (!path.empty() && path.front() == '/') path = "Z:" + kestrune::winpath::clean(path);
  auto text = kestrune::fs::readFile(path);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message().c_str());
    return 1;
  }
  auto block = kestrune::crypto::firstPemBlock(*text);
  if (!block) {
    std::fprintf(stderr, "no certificate in %s\n", path.c_str());
    return 1;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the Root store: %lu\n", ::GetLastError());
    return 1;
  }
  // Replacing an existing entry lets the tool run again with the same certificate. The null last
  // argument asks for no certificate context, so only the store has to be closed.
  const BOOL ok = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, block->bytes.data(),
                                                     static_cast<DWORD>(block->bytes.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "cannot add the certificate: %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("trusted %s\n", path.c_str());
  return 0;
}
