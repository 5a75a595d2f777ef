// A request line comes from any process of the user that reaches the control socket: the parser
// must refuse whatever is not a request with one line, and a request it takes must write out and
// read back as the same request. Export files go through the same JSON forms.

#include "control/control_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-sized copy, so that the address sanitizer sees a read one byte past the end.
    const std::string line(reinterpret_cast<const char*>(data), size);
    const zavrin::Result<zavrin::control::Request> parsed = zavrin::control::parseRequest(line);
    if (parsed) {
        const QByteArray written = zavrin::control::encodeRequest(*parsed);
        // Numbers may come back longer ("1e3" is written 1000); past the limit there is
        // nothing to compare.
        if (static_cast<size_t>(written.size()) <= zavrin::control::maxRequestBytes) {
            const zavrin::Result<zavrin::control::Request> again =
                zavrin::control::parseRequest(written.toStdString());
            if (!again || !(*again == *parsed))
                std::abort();
        }
    } else if (parsed.text().empty() || parsed.text().find('\n') != std::string::npos) {
        std::abort();
    }

    (void)zavrin::control::parseAnswer(line);
    const zavrin::Result<std::vector<zavrin::control::OperationPatch>> operations =
        zavrin::control::parseExportDocument(QByteArray::fromStdString(line));
    if (!operations && operations.text().empty())
        std::abort();
    return 0;
}
