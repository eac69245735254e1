#pragma once
// What the libcurl engine (the module library "http_curl") offers the
// client: the transfers of requests that passed the client's checks.

#include "common/result.h"
#include "platform/http/http.h"

namespace platform::http {

struct Engine {
    static constexpr const char* kTableId = "platform::http::Engine/1";
    common::Result<Response> (*send)(const Request& request);
    common::Result<StreamEnd> (*stream)(const Request& request, const StreamHandlers& handlers);
};

}  // namespace platform::http
