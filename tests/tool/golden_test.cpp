// The exports of the samples and of writer-made databases of both layouts,
// in every format, compared byte for byte with outputs kept in
// tests/tool/golden/: any change to what fcd writes shows as a diff there.
// FCD_UPDATE_GOLDEN=1 writes the kept outputs afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tool_harness.h"
#include "varied_database.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

struct Source {
    std::string name;
    std::string path;  // a sample, or empty for a writer-made database
    Layout layout = Layout::Run;
    uint32_t seed = 0;
};

std::vector<Source> sources() {
    std::vector<Source> list = {
        {"addresses", std::string(FCD_SOURCE_DIR) + "/examples/addresses.fcd"},
        {"books", std::string(FCD_SOURCE_DIR) + "/examples/books.fcd"}};
    for (uint32_t seed : {11u, 12u})
        for (Layout layout : {Layout::Run, Layout::Linked})
            list.push_back(
                {std::string(layout == Layout::Run ? "run" : "linked") + std::to_string(seed), "",
                 layout, seed});
    return list;
}

struct Variant {
    const char *name;
    std::vector<std::string> args;
    bool sqlite = false;
};

const Variant kVariants[] = {
    {"csv", {"-f", "csv"}},
    {"tsv", {"-f", "tsv", "--with-position"}},
    {"json", {"-f", "json"}},
    {"ndjson", {"-f", "ndjson", "--with-position"}},
    {"json-typed", {"-f", "json", "--types", "infer"}},
    {"csv-cp850", {"-f", "csv", "--encoding", "cp850", "--fields", "3,1"}},
    {"sqlite", {"-f", "sqlite", "--types", "infer", "--with-position"}, true},
};

// An SQLite database as text: its schema, then every row of every table
// with each value's type.
std::string dumpOf(const std::string &path) {
    std::string text;
    for (const auto &row :
         queryDb(path, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        text += row[1] + ";\n";
        for (const auto &values :
             queryDb(path, "SELECT * FROM \"" + row[0] + "\" ORDER BY rowid")) {
            for (size_t i = 0; i < values.size(); ++i) text += (i ? "|" : "") + values[i];
            text += "\n";
        }
    }
    return text;
}

TEST(Golden, ExportsAreAsKept) {
    const bool update = std::getenv("FCD_UPDATE_GOLDEN") != nullptr;
    const std::string kept = std::string(FCD_SOURCE_DIR) + "/tests/tool/golden";
    TempDir dir;
    for (const Source &source : sources()) {
        std::string file =
            source.path.empty()
                ? writeDatabase(dir, source.name + ".fcd",
                                fcdtest::variedDatabase(source.layout, 60, source.seed))
                : source.path;
        for (const Variant &v : kVariants) {
            std::string out = dir / (source.name + "." + v.name);
            std::vector<std::string> args = {"export", file, "-o", out, "--table", "data"};
            if (!v.sqlite) args.resize(4);
            args.insert(args.end(), v.args.begin(), v.args.end());
            Result run = runFcd(args);
            ASSERT_EQ(run.exitCode, 0) << source.name << " " << v.name << ": " << run.err;
            std::string got = v.sqlite ? dumpOf(out) : readFile(out);
            std::string golden = kept + "/" + source.name + "." + v.name;
            if (update) {
                std::filesystem::create_directories(kept);
                writeFile(golden, got);
                continue;
            }
            ASSERT_TRUE(exists(golden)) << golden << " is missing; FCD_UPDATE_GOLDEN=1 writes it";
            EXPECT_TRUE(readFile(golden) == got)
                << source.name << "." << v.name << " differs from " << golden;
        }
    }
}

}  // namespace
}  // namespace fcdtool
