#pragma once

#include "platform/program_launcher.h"
#include "setup/setup_environment.h"
#include "support/recording_launcher.h"
#include "support/test_support.h"

#include <optional>
#include <sys/stat.h>
#include <vector>

namespace zavrin::test {

// An installer's and uninstaller's whole world under one temporary root: key store, special
// folders, unit folder (systemctl calls only recorded), temporary folder and a program to copy.
struct SetupWorld {
    TemporaryDirectory root;
    KeyStore keyStore{root.file("keystore")};
    std::vector<std::vector<std::string>> systemctlCalls;
    ServiceManager services{
        ServiceManager::Config{root.file("units"), ServiceManager::Scope::User,
                               [this](const std::vector<std::string>& arguments) {
                                   systemctlCalls.push_back(arguments);
                                   return 0;
                               }}};
    RecordingLauncher launcher;
    std::string program = root.file("source program");
    std::vector<int> endedWith;
    SetupEnvironment environment;

    SetupWorld() {
        writeFile(program, "#!/bin/sh\necho the program\n");
        ::chmod(program.c_str(), 0755);
        ::mkdir(root.file("tmp").c_str(), 0700);
        environment.keyStore = &keyStore;
        environment.folders = SpecialFolders::under(root.file("folders"));
        environment.services = &services;
        environment.launcher = &launcher;
        environment.systemVersion = [] {
            return std::optional<SystemVersion>({platformWin32Nt, 10, 0});
        };
        environment.executablePath = [this] { return program; };
        environment.temporaryFolder = root.file("tmp");
        environment.endProcess = [this](int code) { endedWith.push_back(code); };
        environment.afterServiceStop = std::chrono::milliseconds(0);
        environment.afterServiceRemoval = std::chrono::milliseconds(0);
    }
};

inline const std::string productKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN";
inline const std::string entryName = "Halvernstack ZAVRIN 1.0.desktop";

} // namespace zavrin::test
