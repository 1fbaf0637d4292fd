// Options are taken as given or refused with a reason: an empty value that
// would name nothing, an option that applies only with another, a word
// that looks like an option but is none (often a file named -x), a
// delimiter that is no one byte of the output.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace fcdtool {
namespace {

// Joined by the preprocessor's neighbouring literals, so FCD_SOURCE_DIR must expand to a string
// literal.
const std::string kBooks = FCD_SOURCE_DIR "/examples/books.fcd";

// One command line with its expected outcome: exit code 2 for a refusal, 0 for options that are
// taken.
struct OptionCase {
    std::vector<std::string> args;
    int exitCode;
    std::string says;  // on standard error for a refusal, else the start of the output
};

TEST(Options, AreTakenOrRefusedWithTheReason) {
    // Several cases only make sense in pairs. The byte E9 is refused as a delimiter for UTF-8
    // output, where it is no character, but taken with --encoding raw. A file name starting with a
    // dash is refused as an unknown option, while words after -- are taken as files. In " 3 ,1"
    // the blanks are ignored and the fields come out in the order asked for, so Year precedes
    // Title.
    const OptionCase cases[] = {
        {{"export", "--delimiter", "", kBooks},
         2,
         "fcd: --delimiter: an empty value names nothing\n"},
        {{"export", "--fields", "", kBooks}, 2, "fcd: --fields: an empty value names nothing\n"},
        {{"export", "-f", "sqlite", "-o", "x.sqlite", "--table", "", kBooks},
         2,
         "fcd: --table: an empty value names nothing\n"},
        {{"schema", "--table=", kBooks}, 2, "fcd: --table: an empty value names nothing\n"},
        {{"show", "--encoding", "", kBooks}, 2, "fcd: --encoding: an empty value names nothing\n"},
        {{"--module", "", "info", kBooks}, 2, "fcd: --module: an empty value names nothing\n"},
        {{"export", "--fields", "Title,,Year", kBooks},
         2,
         "--fields: an empty name in Title,,Year"},
        {{"export", "--century-pivot", "1950", kBooks},
         2,
         "fcd: --century-pivot requires --types\n"},
        {{"schema", "--century-pivot", "1950", kBooks},
         2,
         "fcd: --century-pivot requires --types\n"},
        {{"info", "-dash.fol"},
         2,
         "fcd: unknown option -dash.fol; a file whose name starts with - is named ./-dash.fol, or "
         "given after --\n"},
        {{"--bogus"}, 2, "fcd: unknown option --bogus\n"},
        {{"export", kBooks, "--bogus=1"}, 2, "fcd: unknown option --bogus=1\n"},
        {{"export", "-fcsvx", kBooks}, 2, "--format: csvx not in"},
        {{"info", "-sx", kBooks}, 2, "fcd: unknown option -sx\n"},
        {{"export", "--delimiter", "\xC3\xA9", kBooks},
         2,
         "fcd: --delimiter \xC3\xA9 is one character, but 2 bytes in UTF-8, the output's encoding; "
         "the delimiter must be one byte there (an ASCII character such as ; or |)\n"},
        {{"export", "--delimiter", "\xE9", kBooks},
         2,
         "fcd: --delimiter: that byte is no character of UTF-8, the output's encoding\n"},
        {{"export", "--delimiter", ";;", kBooks},
         2,
         "fcd: --delimiter takes one character, not ;;\n"},
        {{"info", "--encoding", "no-such-code-page", kBooks}, 2, "fcd: unknown encoding"},
        {{"info", "-", "-"}, 2, "fcd: standard input (-) can only be read once\n"},
        // Taken.
        {{"export", "--fields", "Title, Year", kBooks}, 0, "Title,Year\nLe Petit Prince,1943\n"},
        {{"export", "--fields", " 3 ,1", kBooks}, 0, "Year,Title\n1943,Le Petit Prince\n"},
        {{"export", "--delimiter=;", "-q", "-j2", kBooks}, 0, "Title;Author;Year;"},
        {{"export", "--encoding", "raw", "--delimiter", "\xE9", kBooks},
         0,
         "Title\xE9"
         "Author\xE9"},
        {{"export", "-fcsv", "--", kBooks}, 0, "Title,Author,"},
        {{"record", kBooks, "-n", "2", "-fcsv", "--no-header"}, 0, "Der Zauberberg,"},
        {{"record", kBooks, "--number=2"}, 0, "Title:    Der Zauberberg\n"},
        {{"info", "--encoding", "cp850", kBooks}, 0, kBooks + "\n  taken:    yes\n"},
        {{"--module", FCD_BUILD_DIR "/lib/libxf_fcd.so", "info", "-f", "json", kBooks}, 0, "[\n"},
    };
    for (const OptionCase &c : cases) {
        // The trace names the command line when a check fails, as all cases share the same
        // assertions. An empty argument shows up as two blanks in a row.
        std::string trace;
        for (const std::string &word : c.args) trace += word + " ";
        SCOPED_TRACE(trace);
        Result run = runFcd(c.args);
        // Standard error is printed with a wrong exit code, since it holds the reason when an
        // option that should be taken was refused.
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Output of a successful run must begin with the text, so a case can give just its first
        // line or less. A refusal may have it anywhere on standard error, which lets cases such as
        // "--format: csvx not in" leave out what comes before and after.
        if (c.exitCode == 0)
            EXPECT_EQ(run.out.rfind(c.says, 0), 0u) << run.out;
        else
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace fcdtool
