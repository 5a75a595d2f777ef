#include "platform/key_store.h"
#include "support/test_support.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

const std::string productKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN";

TEST(KeyStore, MissingKeyIsNotFoundAndReadsNothing) {
    test::TemporaryDirectory root;
    KeyStore store(root.path());
    EXPECT_EQ(store.open(productKey).status, KeyStore::OpenStatus::NotFound);
    EXPECT_FALSE(store.value(productKey, "1.0").has_value());
}

TEST(KeyStore, ValuesSurviveAnotherStoreOnTheSameRoot) {
    test::TemporaryDirectory root;
    const int descriptors = test::openDescriptorCount();
    {
        KeyStore writer(root.path());
        ASSERT_TRUE(
            writer.setValue(productKey, "1.0EXENameAndPath", "/opt/Halvernstack ZAVRIN 1.0/x"));
        ASSERT_TRUE(writer.setValue(productKey, "1.0", "1.0"));
    }
    KeyStore reader(root.path());
    const KeyStore::Key key = reader.open(productKey);
    ASSERT_EQ(key.status, KeyStore::OpenStatus::Opened);
    EXPECT_EQ(key.values.size(), 2u);
    EXPECT_EQ(reader.value(productKey, "1.0EXENameAndPath"), "/opt/Halvernstack ZAVRIN 1.0/x");
    EXPECT_EQ(reader.value(productKey, "1.0"), "1.0");
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
    // Only the values file is left in the key's folder: no temporary file survives a write.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             root.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Halvernstack/ZAVRIN"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"values"});
    // The key above exists as well, without values of its own.
    EXPECT_EQ(reader.open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack").status,
              KeyStore::OpenStatus::Opened);
}

TEST(KeyStore, AnyEightBitTextRoundTrips) {
    test::TemporaryDirectory root;
    KeyStore store(root.path());
    const std::string awkward = std::string("tab\there\\n not a break\r\nline\0zero=ä", 36);
    ASSERT_TRUE(store.setValue(productKey, "Inno Setup: App Path", awkward));
    ASSERT_TRUE(store.setValue(productKey, "name\twith\nbreaks", "x"));
    EXPECT_EQ(store.value(productKey, "Inno Setup: App Path"), awkward);
    EXPECT_EQ(store.value(productKey, "name\twith\nbreaks"), "x");
}

TEST(KeyStore, SettingAgainReplacesOnlyThatValue) {
    test::TemporaryDirectory root;
    KeyStore store(root.path());
    ASSERT_TRUE(store.setValues(productKey, {{"a", "1"}, {"b", "2"}}));
    ASSERT_TRUE(store.setValue(productKey, "a", "3"));
    EXPECT_EQ(store.value(productKey, "a"), "3");
    EXPECT_EQ(store.value(productKey, "b"), "2");
    ASSERT_TRUE(store.deleteValue(productKey, "a"));
    EXPECT_FALSE(store.value(productKey, "a").has_value());
    EXPECT_EQ(store.value(productKey, "b"), "2");
    EXPECT_EQ(store.deleteValue(productKey, "a").error(), ENOENT);
}

TEST(KeyStore, DeleteKeyKeepsKeysWithSubKeys) {
    test::TemporaryDirectory root;
    KeyStore store(root.path());
    const std::string uninstall =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    ASSERT_TRUE(store.setValue(uninstall + "\\Halvernstack ZAVRIN 1.0", "DisplayName", "x"));
    EXPECT_EQ(store.deleteKey(uninstall).error(), ENOTEMPTY);
    ASSERT_TRUE(store.deleteKey(uninstall + "\\Halvernstack ZAVRIN 1.0"));
    EXPECT_EQ(store.open(uninstall + "\\Halvernstack ZAVRIN 1.0").status,
              KeyStore::OpenStatus::NotFound);
    EXPECT_EQ(store.deleteKey(uninstall + "\\Halvernstack ZAVRIN 1.0").error(), ENOENT);
}

TEST(KeyStore, NamesThatWouldLeaveTheRootAreRefused) {
    test::TemporaryDirectory root;
    KeyStore store(root.path() + "/store");
    for (const std::string key : {"", "A\\\\B", "A\\..\\..\\etc", "..", "A/B", "A\\.", "A\\"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(store.setValue(key, "v", "x").ok());
        EXPECT_EQ(store.open(key).status, KeyStore::OpenStatus::Failed);
        EXPECT_FALSE(store.deleteKey(key).ok());
    }
    EXPECT_FALSE(test::fileExists(root.path() + "/etc"));
}

TEST(KeyStore, DamagedValuesFileFailsInsteadOfGuessing) {
    test::TemporaryDirectory root;
    KeyStore store(root.path());
    ASSERT_TRUE(store.setValue(productKey, "1.0", "1.0"));
    test::writeFile(root.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Halvernstack/ZAVRIN/values",
                    "no tab and no line end");
    EXPECT_EQ(store.open(productKey).status, KeyStore::OpenStatus::Failed);
    EXPECT_FALSE(store.value(productKey, "1.0").has_value());
    // A write does not overwrite what it could not read.
    EXPECT_FALSE(store.setValue(productKey, "x", "y").ok());
}

TEST(KeyStore, UnreadableKeyIsFailedNotMissing) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "needs a user without CAP_DAC_OVERRIDE";
    test::TemporaryDirectory root;
    KeyStore store(root.path());
    ASSERT_TRUE(store.setValue(productKey, "1.0", "1.0"));
    const std::string values =
        root.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Halvernstack/ZAVRIN/values";
    ASSERT_EQ(::chmod(values.c_str(), 0), 0);
    EXPECT_EQ(store.open(productKey).status, KeyStore::OpenStatus::Failed);
}

TEST(KeyStore, DefaultRootFollowsTheUser) {
    const std::string root = KeyStore::defaultRoot();
    if (::geteuid() == 0)
        EXPECT_EQ(root, "/var/lib/halvernstack/keystore");
    else
        EXPECT_NE(root.find("/halvernstack/keystore"), std::string::npos);
}

} // namespace
} // namespace zavrin
