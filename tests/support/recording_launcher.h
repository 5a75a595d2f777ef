#pragma once

#include "platform/program_launcher.h"

#include <vector>

namespace zavrin::test {

// Records what it was asked to start and answers with `result` (a success unless told).
class RecordingLauncher final : public ProgramLauncher {
public:
    explicit RecordingLauncher(int answer = launchSucceeded) : result(answer) {}

    int shellExecute(const LaunchRequest& request) override {
        requests.push_back(request);
        return result;
    }
    std::vector<LaunchRequest> requests;
    int result = launchSucceeded;
};

} // namespace zavrin::test
