#pragma once
#include "platform/result.h"
#include "web/http.h"
#include "web/timed_socket.h"

namespace quorvel {

// Streams the parts of a file-backed response; memory stays bounded, and a
// peer that takes nothing for the send limit ends it.
Result<void> writeFileParts(TimedSocket& sock, const HttpResponse& res);

}  // namespace quorvel
