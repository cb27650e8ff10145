// The journal's tie to the whole write of revert.json it extends: the write's id and its JSON
// value. A revert.json that a tool re-serialised (keys sorted, layout changed, non-ASCII
// escaped) holds the same value and keeps its journal; one whose value changed does not. A
// journal of an earlier release, which names only the text, keeps working as it did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tq/core/AtomicFile.h"
#include "tq/core/Errors.h"
#include "tq/core/Sha256.h"
#include "tq/core/ValueIdentity.h"
#include "tq/record_files.h"

namespace fs = std::filesystem;
using tq::Value;

namespace {

const std::string kWriteId = "0123456789abcdef0123456789abcdef";

// A marked revert.json as the writer lays it out: entries whose keys are not in sorted order,
// a list whose order counts, and a non-ASCII text.
Value writtenRecord() {
    Value record = Value::object();
    record["vnetid-tf-size"] = Value{{"vnet-b.tf", 120}, {"vnet-a.tf", 99}};
    record["gw_adv_cidr"] = Value{{"gw-1app", Value::array({"10.2.0.0/16", "10.1.0.0/16"})}};
    record["peering_prop"] = Value::object();
    record["peerings"] = Value{{"sub:vnet-b", Value::array({Value{{"name", "b-to-hub"}, {"allowGatewayTransit", true},
                                                                  {"description", "Zürich"}}})}};
    record["vhc_list"] = Value::object();
    record[tq::record_files::WRITE_MARK_KEY] = Value{{"id", kWriteId}};
    return record;
}

const std::string kEntries =
    "{\"section\":\"peerings\",\"key\":\"sub:vnet-a\",\"entry\":[{\"useRemoteGateways\":false,\"name\":\"a-to-hub\"}]}\n"
    "{\"section\":\"subnet_rtb\",\"key\":\"/subnets/s1\",\"entry\":null}\n";

// revert.json with the journal's entries applied and without the mark.
Value withEntries(Value record) {
    record.erase(tq::record_files::WRITE_MARK_KEY);
    record["peerings"]["sub:vnet-a"] = Value::array({Value{{"name", "a-to-hub"}, {"useRemoteGateways", false}}});
    record["subnet_rtb"] = Value{{"/subnets/s1", nullptr}};
    return record;
}

// The text with its keys sorted, as a tool that sorts keys writes it.
std::string sortedText(const Value& record, int indent = 2, bool ascii = false) {
    return nlohmann::json(record).dump(indent, ' ', ascii) + "\n";
}

struct RecordFolder {
    fs::path dir = fs::temp_directory_path() / ("tq-journal-tie-" + std::to_string(::getpid()));
    RecordFolder() { fs::create_directories(dir); }
    ~RecordFolder() { fs::remove_all(dir); }
};

}  // namespace

TEST(JournalTie, ARevertJsonReSerialisedKeepsItsJournalAndAChangedValueDoesNot) {
    const Value written = writtenRecord();
    const std::string text = written.dump(2) + "\n";
    const Value expected = withEntries(written);
    // The journal as this release's writer starts it, and as the release before wrote it.
    const std::string header = tq::record_files::journalHeader(text, kWriteId, tq::record_files::valueDigest(written));
    const std::string earlierHeader =
        Value{{"extends_sha256", tq::sha256Hex(text)}, {"extends_write", kWriteId}}.dump() + "\n";
    ASSERT_EQ(tq::record_files::journalHeader(text, kWriteId), earlierHeader);
    ASSERT_NE(header, earlierHeader);

    Value changedValue = written;
    changedValue["vnetid-tf-size"]["vnet-a.tf"] = 98;
    Value reorderedList = written;
    reorderedList["gw_adv_cidr"]["gw-1app"] = Value::array({"10.1.0.0/16", "10.2.0.0/16"});
    Value otherWrite = written;
    otherWrite[tq::record_files::WRITE_MARK_KEY]["id"] = std::string(32, 'f');
    std::string valueDigestChanged = header;
    valueDigestChanged.replace(valueDigestChanged.find("extends_value_sha256\":\"") + 23, 8, "00000000");
    std::string earlierDigestChanged = earlierHeader;
    earlierDigestChanged.replace(earlierDigestChanged.find("extends_sha256\":\"") + 17, 8, "00000000");

    struct Case {
        std::string name, recordText, header;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"as written", text, header, true},
        {"keys sorted (jq -S)", sortedText(written), header, true},
        {"keys sorted, four spaces, non-ASCII escaped (json.tool --sort-keys)", sortedText(written, 4, true), header, true},
        {"keys sorted, on one line", sortedText(written, -1), header, true},
        {"re-indented, key order kept", written.dump(4) + "\n", header, true},
        {"a value changed", changedValue.dump(2) + "\n", header, false},
        {"a value changed, keys sorted", sortedText(changedValue), header, false},
        {"a list's items in another order, keys sorted", sortedText(reorderedList), header, false},
        {"the mark of another write, keys sorted", sortedText(otherWrite), header, false},
        {"the journal's digest of the value changed", sortedText(written), valueDigestChanged, false},
        {"an earlier release's journal, as written", text, earlierHeader, true},
        {"an earlier release's journal, re-indented", written.dump(4) + "\n", earlierHeader, true},
        {"an earlier release's journal, a value changed", changedValue.dump(2) + "\n", earlierHeader, false},
        {"an earlier release's journal, its digest changed", text, earlierDigestChanged, false},
    };
    RecordFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tq::writeFileAtomic(folder.dir / "revert.json", c.recordText);
        tq::writeFileAtomic(folder.dir / "revert.journal", c.header + kEntries);
        if (c.applied) {
            try {
                const Value read = tq::record_files::read(folder.dir);
                EXPECT_TRUE(tq::sameValue(read, expected)) << read.dump(2);
            } catch (const tq::ValueError& e) {
                ADD_FAILURE() << "refused: " << e.what();
            }
            continue;
        }
        try {
            (void)tq::record_files::read(folder.dir);
            ADD_FAILURE() << "the journal was applied";
        } catch (const tq::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("does not extend this revert.json and holds entries it lacks"), std::string::npos)
                << e.what();
        }
    }
}

// The journal's entries, all held by a revert.json whose keys were sorted after the whole write
// that took them in: the journal is set aside, as for revert.json as written.
TEST(JournalTie, AJournalWhoseEntriesASortedRevertJsonHoldsIsSetAside) {
    const Value whole = [] {
        Value record = withEntries(writtenRecord());
        record[tq::record_files::WRITE_MARK_KEY] = Value{{"id", std::string(32, 'e')}};
        return record;
    }();
    RecordFolder folder;
    tq::writeFileAtomic(folder.dir / "revert.json", sortedText(whole));
    tq::writeFileAtomic(folder.dir / "revert.journal", "{\"extends_sha256\":\"" + std::string(64, '0') + "\"}\n" + kEntries);
    EXPECT_TRUE(tq::sameValue(tq::record_files::read(folder.dir), withEntries(writtenRecord())));
}

TEST(SameValue, MappingsCompareAsUnorderedMapsAndListsInOrder) {
    const Value a = Value::parse(R"({"x": 1, "y": {"p": [1, 2], "q": null}})");
    EXPECT_TRUE(tq::sameValue(a, Value::parse(R"({"y": {"q": null, "p": [1, 2]}, "x": 1})")));
    EXPECT_TRUE(tq::sameValue(a, Value::parse(R"({"y": {"q": null, "p": [1, 2]}, "x": 1.0})")));
    EXPECT_FALSE(tq::sameValue(a, Value::parse(R"({"y": {"q": null, "p": [2, 1]}, "x": 1})")));
    EXPECT_FALSE(tq::sameValue(a, Value::parse(R"({"y": {"q": null, "p": [1, 2]}, "x": 1, "z": 0})")));
    EXPECT_FALSE(tq::sameValue(a, Value::parse(R"({"y": {"q": false, "p": [1, 2]}, "x": 1})")));
    EXPECT_FALSE(tq::sameValue(Value::parse("{}"), Value::parse("[]")));
    EXPECT_EQ(tq::valueSha256(a), tq::valueSha256(Value::parse(R"({"y": {"q": null, "p": [1, 2]}, "x": 1})")));
    EXPECT_NE(tq::valueSha256(a), tq::valueSha256(Value::parse(R"({"y": {"q": null, "p": [2, 1]}, "x": 1})")));
}
