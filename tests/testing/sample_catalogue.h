// The asset catalogue's answers for the sample home's dependencies, to serve from an HttpsServer:
// vorn-http-connector 1.3.0 (the applications use 1.2.0), ostrand-json-module 2.0.1 (current) and
// vorn-db-module 4.5.0 (billing-app uses 4.4.0); every other asset is unknown (404).
#pragma once

#include <httplib.h>

namespace gleaner::testing {

void AddSampleCatalogue(httplib::Server& server);

}  // namespace gleaner::testing
