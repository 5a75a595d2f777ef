#pragma once

#include <cstdint>
#include <string>

namespace zavrin {

// The server that keeps the check document of the current release.
struct UpdateServer {
    std::string host;
    uint16_t port = 80;

    // The maker's web host of this build, port 80.
    static UpdateServer ofThisBuild();
};

// Present on the server only while this build is the current release.
inline constexpr const char* checkDocumentName = "ZAVRINv1.0.0.8.chk";

// The request record of one exchange: where to ask, for what, and what came back: the first
// bytes of the answer, or "Error <code>" when no answer could be had.
struct VersionCheckRequest {
    UpdateServer server;
    std::string document = checkDocumentName;
    std::string reply;
};

// The exact request: request line, user agent, host, empty line; nothing else.
std::string checkRequestText(const std::string& host, const std::string& document);

// Connects, sends the request in one piece and receives the start of the answer: until the
// status code is in (12 bytes), the server closes or 10000 bytes have come. The answer is only
// ever read, never acted on beyond its status code. Gives up after 30 s of silence rather than
// hang the window that asked.
void fetchCheckDocument(VersionCheckRequest& request);

enum class VersionVerdict {
    UpToDate,     // status 200: the document is there
    NewerVersion, // status 404: this build is no longer the current release
    Nothing,      // any other answer, or one too short to hold a status code
};

// An error text: its first character is "E".
bool isConnectionError(const std::string& reply);
// Reads the three characters at offsets 9 to 11, where HTTP/1.0 and HTTP/1.1 status lines
// carry the code.
VersionVerdict versionVerdict(const std::string& reply);

// The product's description page on the update server.
std::string descriptionPageAddress(const UpdateServer& server);

} // namespace zavrin
