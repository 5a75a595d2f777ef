/*
 * Sends one operation configuration through the forms it can take (settings file, plain values,
 * export document, patch, request line and template) and checks that it comes back equal. The
 * tests start from a single fixture whose listed fields all differ from their defaults, so a lost
 * field cannot hide behind a default. Whole structs are compared rather than chosen members. Where
 * a format does not store a field, the test expands ZAVRIN_OPERATION_FIELDS with a local macro
 * that resets that field in the expected value, so the expectation follows the field list itself.
 */
#include "control/control_protocol.h"
#include "control/operation_json.h"
#include "control/operation_values.h"
#include "engine/host_resolution.h"
#include "engine/operation_fields.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"

#include <memory>
#include <string_view>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

// A text that does not parse is reported but does not stop the caller, because EXPECT only records
// the failure. Starting value at 0 gives the return something defined.
uint32_t address(const char* text) {
    uint32_t value = 0;
    EXPECT_TRUE(parseDottedQuad(text, &value)) << text;
    return value;
}

// Every field away from its default, so that a codec that drops or swaps one shows.
OperationConfig offDefaults() {
    OperationConfig config;
    config.bounce = true;
    config.protocol = protocolUdp;
    config.localInterfaceText = "127.0.0.2";
    // The numeric address is a field of its own beside the text, so both have to be given the same
    // address here.
    config.localAddress = address("127.0.0.2");
    config.localPort = 8081;
    config.remoteHost = "remote.example";
    config.remotePort = 9;
    config.maxSessions = 7;
    config.udpTimeoutMs = 2500;
    config.forwardIcmp = true;
    config.applyFilters = true;
    config.allowList = FilterList{{{address("10.0.0.1"), address("10.0.0.9")}}};
    // Two ranges against the allow list's one, so that swapped lists or a dropped second range
    // change the comparison. The first range has equal ends and covers a single address.
    config.blockList = FilterList{{{address("10.0.0.5"), address("10.0.0.5")},
                                   {address("10.1.0.0"), address("10.1.255.255")}}};
    return config;
}

// Stands in for the user while settings are decoded. Any message fails the running test, since
// bytes just written by encodeSettings should load without remark; the two questions get fixed
// answers and are not counted as failures.
class NoQuestions final : public SettingsLoadUi {
public:
    UiLanguage askLanguage() override { return languageEnglish; }
    void showMessage(SettingsMessage, UiLanguage) override { ADD_FAILURE() << "a message"; }
    bool askLoadAnyway(UiLanguage) override { return false; }
};

// Guards the other tests: a field added to the list but not to offDefaults fails here, instead of
// letting the round trips pass without testing it.
TEST(OperationFields, TheFixtureHasEveryFieldOffItsDefault) {
    const OperationConfig config = offDefaults();
    const OperationConfig defaults;
// Only the first two columns are named and the rest fall into the variadic part, so this macro
// does not depend on how many columns follow.
#define ZAVRIN_EXPECT_OFF_DEFAULT(Tag, name, ...) EXPECT_NE(config.name, defaults.name) << #name;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_EXPECT_OFF_DEFAULT)
#undef ZAVRIN_EXPECT_OFF_DEFAULT
    EXPECT_NE(config.localAddress, defaults.localAddress);
}

TEST(OperationFields, SettingsFileKeepsEveryField) {
    AppSettings settings;
    settings.operations.push_back(std::make_unique<ForwardingOperation>(offDefaults()));
    const std::string bytes = encodeSettings(settings);

    AppSettings loaded;
    NoQuestions ui;
    decodeSettings(loaded, ui, bytes);
    // Stops the test when the count is wrong, because front() on an empty vector would be
    // undefined.
    ASSERT_EQ(loaded.operations.size(), 1u);
    // A field the record has no room for reads back as its default.
    OperationConfig expected = offDefaults();
// The # operator turns the column's word into a string that can be compared at run time. A field
// whose file column is the word none gets its default in expected; the others keep the fixture's
// value.
#define ZAVRIN_UNSTORED_AT_DEFAULT(Tag, name, Stored, Input, fallback, file, ...)                  \
    if (std::string_view(#file) == "none")                                                         \
        expected.name = OperationConfig{}.name;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_UNSTORED_AT_DEFAULT)
#undef ZAVRIN_UNSTORED_AT_DEFAULT
    EXPECT_EQ(loaded.operations.front()->config(), expected);
    // Encoding again and comparing bytes also covers what config() does not include.
    EXPECT_EQ(encodeSettings(loaded), bytes);
}

TEST(OperationFields, ValuesAndConfigAreInverse) {
    const OperationConfig config = offDefaults();
    OperationCheck check;
    // configOf receives the numeric address through the check argument, so it is filled in from
    // the same config before the conversion.
    check.localAddress = config.localAddress;
    EXPECT_EQ(configOf(valuesOf(config), check), config);
}

TEST(OperationFields, ExportAndImportKeepEveryField) {
    ForwardingOperation operation(offDefaults());
    const QByteArray document = exportDocument({&operation});

    const Result<std::vector<OperationPatch>> read = parseExportDocument(document);
    ASSERT_TRUE(read) << read.text();
    const std::vector<OperationPatch>& patches = *read;
    ASSERT_EQ(patches.size(), 1u);
    // Starts from defaults, so a field missing from the patch would stay at its default and differ
    // from the fixture.
    OperationValues values;
    applyPatch(patches.front(), values);
    EXPECT_EQ(values, valuesOf(offDefaults()));

    // Every field of the patch was given, so it also survives a patch's own codec and a request.
    OperationPatch full;
// Assigning a patch field marks it as given. Comparing with full therefore proves that the parsed
// patch holds each listed field, not just that the applied values happen to match.
#define ZAVRIN_GIVE_FIELD(Tag, name, ...) full.name = values.name;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_GIVE_FIELD)
#undef ZAVRIN_GIVE_FIELD
    EXPECT_EQ(patches.front(), full);
    const Result<OperationPatch> reread = patchFromJson(patchToJson(full));
    ASSERT_TRUE(reread) << reread.text();
    EXPECT_EQ(*reread, full);

    Request request;
    request.command = Command::Edit;
    request.number = 1;
    request.operation = full;
    const QByteArray line = encodeRequest(request);
    // The view borrows the bytes of line, so line has to stay alive during the parse.
    const Result<Request> parsed = parseRequest(std::string_view(line.constData(), line.size()));
    ASSERT_TRUE(parsed) << parsed.text();
    EXPECT_EQ(*parsed, request);
}

TEST(OperationFields, TemplateKeepsTheFieldsItHasRoomFor) {
    OperationValues values = valuesOf(offDefaults());
    AppSettings settings;
    rememberAsTemplate(values, settings);
    const std::string bytes = encodeSettings(settings);
    AppSettings loaded;
    NoQuestions ui;
    decodeSettings(loaded, ui, bytes);

    // The settings file's template has no room for some fields: they read as their defaults.
#define ZAVRIN_UNTEMPLATED_AT_DEFAULT(Tag, name, Stored, Input, fallback, file, json, option,      \
                                      flag, check, step, slot)                                     \
    if (std::string_view(#slot) == "noTemplate")                                                   \
        values.name = OperationValues{}.name;
    // Has to come after rememberAsTemplate: the template is made from the full values, and only
    // then is values turned into the expected result.
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_UNTEMPLATED_AT_DEFAULT)
#undef ZAVRIN_UNTEMPLATED_AT_DEFAULT
    EXPECT_EQ(templateValues(loaded), values);
}

} // namespace
} // namespace zavrin::control
