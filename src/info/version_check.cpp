#include "info/version_check.h"

#include "engine/host_resolution.h"
#include "platform/product_identity.h"
#include "platform/socket.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>

namespace zavrin {

namespace {

constexpr size_t replyBufferSize = 10000;
constexpr size_t statusCodeEnd = 12;
// Winsock's "host not found", the code the error text has always carried for that case.
constexpr long hostNotFoundCode = 11001;

std::string errorText(long code) {
    return "Error " + std::to_string(code);
}

void limitWaiting(const Socket& socket) {
    timeval limit{};
    limit.tv_sec = 30;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

} // namespace

UpdateServer UpdateServer::ofThisBuild() {
    return {product::webHost, 80};
}

std::string checkRequestText(const std::string& host, const std::string& document) {
    std::string text;
    text += "GET /" + document + " HTTP/1.1\r\n";
    text += std::string("User-Agent: ") + product::title + " " + product::versionText + "\r\n";
    text += "Host: " + host + "\r\n\r\n";
    return text;
}

void fetchCheckDocument(VersionCheckRequest& request) {
    request.reply.clear();
    Socket socket = Socket::tcp();
    if (!socket.valid()) {
        request.reply = errorText(errno);
        return;
    }
    std::string address = request.server.host;
    uint32_t destination = 0;
    if (!resolveHost(address, languageEnglish) || !parseDottedQuad(address, &destination)) {
        request.reply = errorText(hostNotFoundCode);
        return;
    }
    limitWaiting(socket);
    if (const SysResult connected = socket.connect({destination, request.server.port});
        !connected) {
        request.reply = errorText(connected.error());
        return;
    }
    const std::string text = checkRequestText(request.server.host, request.document);
    if (!sendAll(socket, text.data(), text.size())) {
        request.reply = errorText(errno);
        return;
    }
    std::string reply(replyBufferSize, '\0');
    size_t received = 0;
    while (received < statusCodeEnd) {
        const ssize_t n = socket.receive(reply.data() + received, reply.size() - received);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && received == 0) {
            request.reply = errorText(errno);
            return;
        }
        if (n <= 0)
            break;
        received += static_cast<size_t>(n);
    }
    reply.resize(received);
    request.reply = std::move(reply);
}

bool isConnectionError(const std::string& reply) {
    return !reply.empty() && reply.front() == 'E';
}

VersionVerdict versionVerdict(const std::string& reply) {
    if (reply.size() < statusCodeEnd)
        return VersionVerdict::Nothing;
    const std::string code = reply.substr(9, 3);
    if (code == "200")
        return VersionVerdict::UpToDate;
    if (code == "404")
        return VersionVerdict::NewerVersion;
    return VersionVerdict::Nothing;
}

std::string descriptionPageAddress(const UpdateServer& server) {
    std::string address = "http://" + server.host;
    if (server.port != 80) {
        // GCC 12 -O3 false alarm on "x" + temporary string (GCC bugs 105329, 105651).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        address += ":" + std::to_string(server.port);
#pragma GCC diagnostic pop
    }
    return address + "/ZAVRIN.html";
}

} // namespace zavrin
