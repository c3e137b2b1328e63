// The program as the update end-to-end test runs it: the real program, with
// its updater pointed at the test's local release server and trusting the
// test's throw-away key, both given at start:
//   KESTRIX_TEST_UPDATE_ENDPOINT  the manifest's https:// address
//   KESTRIX_TEST_UPDATE_PUBKEY    the public key (as the configuration holds it)
//   KESTRIX_UPDATER_CA_BUNDLE     the test certificate authority the local
//                                 server's certificate comes from
// Release builds have no such entry point.
#include <glib.h>

#include "../../src/lib.hpp"

int main() {
  kestrix::run([](shell::Package& package) {
    const char* endpoint = g_getenv("KESTRIX_TEST_UPDATE_ENDPOINT");
    const char* pubkey = g_getenv("KESTRIX_TEST_UPDATE_PUBKEY");
    if (endpoint) package.config.updater["endpoints"] = nlohmann::json::array({endpoint});
    if (pubkey) package.config.updater["pubkey"] = pubkey;
    if (const char* ca = g_getenv("KESTRIX_UPDATER_CA_BUNDLE")) package.config.updater_ca_bundle = ca;
  });
}
