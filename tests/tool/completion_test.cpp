// What fcd brings besides the program: shell completions for bash and zsh,
// the man page made from docs/fcd.md, and the installed layout.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tool_harness.h"

namespace fcdtool {
namespace {

namespace fs = std::filesystem;

const std::string kBashScript = FCD_SOURCE_DIR "/tools/fcd/completion/fcd.bash";
const std::string kZshScript = FCD_SOURCE_DIR "/tools/fcd/completion/_fcd";
const std::string kManPage = FCD_BUILD_DIR "/share/man/man1/fcd.1";
const std::vector<std::string> kCommands{"info",   "fields", "show",   "export",
                                         "record", "schema", "salvage"};

struct Shell {
    int status = -1;
    std::string out;
    std::string err;
};

std::string shellQuoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a /bin/sh command line, capturing what it prints.
Shell sh(const std::string &command) {
    TempDir capture;
    std::string line = "(" + command + ") >" + shellQuoted(capture / "out") + " 2>" +
                       shellQuoted(capture / "err") + " </dev/null";
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(capture / "out"),
            readFile(capture / "err")};
}

bool have(const std::string &program) {
    return sh("command -v " + shellQuoted(program)).status == 0;
}

std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The options that `fcd COMMAND --help` lists.
std::set<std::string> helpOptions(const std::string &command) {
    Result help = runFcd({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command << ": " << help.err;
    std::set<std::string> options;
    std::istringstream in(help.out);
    static const std::regex flag(R"((^|,)(--?[A-Za-z][-A-Za-z]*))");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::string names = line.substr(2, line.find(' ', 2) - 2);
        for (std::sregex_iterator m(names.begin(), names.end(), flag), end; m != end; ++m)
            options.insert((*m)[2]);
    }
    EXPECT_FALSE(options.empty()) << help.out;
    return options;
}

// What the bash completion offers for a line whose last word is being
// completed, run in `dir`.
std::vector<std::string> bashOffers(const std::vector<std::string> &words, const std::string &dir) {
    std::string list;
    for (const std::string &w : words) list += shellQuoted(w) + " ";
    std::string script = "source " + shellQuoted(kBashScript) + " && COMP_WORDS=(" + list +
                         ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                         " && _fcd && printf '%s\\n' \"${COMPREPLY[@]}\"";
    Shell run =
        sh("cd " + shellQuoted(dir) + " && bash --norc --noprofile -c " + shellQuoted(script));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return sortedLines(run.out);
}

TEST(Completion, BashScriptParsesAndRegistersItself) {
    Shell syntax = sh("bash -n " + shellQuoted(kBashScript));
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    Shell registered = sh("bash --norc --noprofile -c " +
                          shellQuoted("source " + kBashScript + " && complete -p fcd"));
    EXPECT_EQ(registered.out, "complete -F _fcd fcd\n") << registered.err;
}

TEST(Completion, BashOffersCommandsOptionsValuesAndDatabases) {
    TempDir dir;
    for (const char *name : {"A.FOL", "b.fcd", "notes.txt"}) writeFile(dir / name, "");
    fs::create_directory(dir / "sub");
    using Words = std::vector<std::string>;
    struct Case {
        Words line;
        Words offers;
    } cases[] = {
        {{"fcd", "exp"}, {"export"}},
        {{"fcd", ""}, {"export", "fields", "info", "record", "salvage", "schema", "show"}},
        {{"fcd", "--"}, {"--help", "--module", "--version"}},
        {{"fcd", "--module", "x.so", "sh"}, {"show"}},
        {{"fcd", "export", "--for"}, {"--format"}},
        {{"fcd", "export", "-f", ""}, {"csv", "json", "ndjson", "sql", "sqlite", "tsv"}},
        // --format=VALUE, split at '=' by readline or kept whole.
        {{"fcd", "export", "--format", "=", "nd"}, {"ndjson"}},
        {{"fcd", "export", "--format=nd"}, {"--format=ndjson"}},
        {{"fcd", "info", "a.fol", "-f", ""}, {"json", "text"}},
        {{"fcd", "fields", "a.fol", "--format", ""}, {"csv", "json", "text"}},
        {{"fcd", "record", "a.fol", "-f", ""}, {"csv", "json", "ndjson", "text", "tsv"}},
        {{"fcd", "show", "a.fol", "--encoding", "cp86"}, {"cp860", "cp863", "cp865"}},
        {{"fcd", "export", "a.fol", "--line-ending", ""}, {"crlf", "lf"}},
        {{"fcd", "schema", "a.fol", "--types", ""}, {"infer"}},
        {{"fcd", "schema", "a.fol", "--dialect", ""}, {"mysql", "postgres", "sqlite"}},
        {{"fcd", "export", "a.fol", "--century-pivot", ""}, {}},
        // Databases and directories first; any file when no database matches.
        {{"fcd", "info", ""}, {"A.FOL", "b.fcd", "sub"}},
        {{"fcd", "info", "no"}, {"notes.txt"}},
        {{"fcd", "export", "A.FOL", "-o", ""}, {"A.FOL", "b.fcd", "notes.txt", "sub"}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.line) line += w + " ";
        EXPECT_EQ(bashOffers(c.line, dir.path()), c.offers) << line;
    }
}

// Each command's options as its --help lists them, so that an option added
// to fcd without its completion is noticed.
TEST(Completion, BashOffersEveryOptionOfEveryCommand) {
    TempDir dir;
    for (const std::string &command : kCommands) {
        std::vector<std::string> offered = bashOffers({"fcd", command, "-"}, dir.path());
        for (const std::string &option : helpOptions(command))
            EXPECT_TRUE(std::count(offered.begin(), offered.end(), option))
                << "fcd " << command << " " << option;
    }
}

TEST(Completion, ZshScriptParsesAndNamesEveryOptionOfEveryCommand) {
    if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
    Shell syntax = sh("zsh -n " + shellQuoted(kZshScript));
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    // The script run with _arguments standing in, which prints the option
    // descriptions that each command hands to it.
    for (const std::string &command : kCommands) {
        std::string script =
            "_arguments() { [[ $1 == -C ]] && { state=argument; return 1 }; "
            "print -rl -- \"$@\" }; words=(" +
            command + "); source " + shellQuoted(kZshScript);
        Shell run = sh("zsh -f -c " + shellQuoted(script));
        EXPECT_EQ(run.err, "") << command;
        std::set<std::string> specified;
        static const std::regex spec(R"(^(\([^)]*\))?(--?[A-Za-z][-A-Za-z]*))");
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            if (std::smatch m; std::regex_search(line, m, spec)) specified.insert(m[2]);
        for (const std::string &option : helpOptions(command))
            EXPECT_TRUE(specified.count(option)) << "fcd " << command << " " << option;
    }
}

TEST(ManPage, RendersWithoutWarningsAndHoldsEveryCommand) {
    if (!have("man") || !have("groff")) GTEST_SKIP() << "man or groff is not installed";
    ASSERT_TRUE(exists(kManPage)) << kManPage;
    Shell man = sh("MANWIDTH=80 man -l --warnings " + shellQuoted(kManPage));
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    Shell groff = sh("groff -t -man -Tutf8 -ww -z " + shellQuoted(kManPage));
    EXPECT_EQ(groff.err, "");
    for (const char *heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS"})
        EXPECT_NE(man.out.find("\n" + std::string(heading) + "\n"), std::string::npos) << heading;
    // Every command of the manual, and no markdown left over.
    std::istringstream manual(readFile(FCD_SOURCE_DIR "/docs/fcd.md"));
    for (std::string line; std::getline(manual, line);) {
        if (line.rfind("## fcd ", 0) != 0) continue;
        EXPECT_NE(man.out.find("\n   " + line.substr(3) + "\n"), std::string::npos) << line;
    }
    for (const char *markdown : {"```", "**", "](", "\\fB", "\\fR"})
        EXPECT_EQ(man.out.find(markdown), std::string::npos) << markdown;
}

// The converter on markdown that tempts roff: control characters at line
// starts, backslashes, pipes inside table cells, code inside list items.
TEST(ManPage, ConverterKeepsTextThatRoffWouldTakeForCommands) {
    if (!have("groff")) GTEST_SKIP() << "groff is not installed";
    TempDir dir;
    writeFile(dir / "page.md",
              "# fcd: a test\n\n```\nfcd info FILE\n.br\n```\n\n"
              "Intro with `C:\\dir` and **bold `code`** text\n"
              ".starts with a dot\n'quoted\n\n"
              "## fcd info\n\n- an item\n\n  ```\n  $ fcd info x.fol\n  ```\n\n"
              "| Name | Values | Meaning |\n|---|---|---|\n"
              "| `-f` | `csv\\|tsv` | the format |\n\n"
              "## Exit status\n\n| Status | Meaning |\n|---|---|\n| 2 | usage |\n");
    Shell convert = sh(std::string(PYTHON_EXECUTABLE) + " " +
                       shellQuoted(FCD_SOURCE_DIR "/tools/fcd/man/md2man.py") + " " +
                       shellQuoted(dir / "page.md") + " -o " + shellQuoted(dir / "page.1"));
    ASSERT_EQ(convert.status, 0) << convert.err;
    // -P-cbou: plain text, without overstriking for bold and underline.
    Shell text = sh("groff -t -man -Tutf8 -ww -P-cbou " + shellQuoted(dir / "page.1"));
    EXPECT_EQ(text.err, "");
    for (const char *kept :
         {"fcd info FILE", ".br", "C:\\dir", "bold code text", ".starts with a dot", "'quoted",
          "$ fcd info x.fol", "csv|tsv", "the format", "2  usage"})
        EXPECT_NE(text.out.find(kept), std::string::npos) << kept << "\n" << text.out;
}

// cmake --install into a fresh prefix: fcd, the module and the host
// libraries in their private folder, the header, a pkg-config file that
// finds the prefix where it lies, the man page and the completions; and
// the installed fcd reads a database from anywhere.
TEST(Install, LaysOutEverythingAndTheInstalledFcdRuns) {
    TempDir dir;
    const std::string prefix = dir / "prefix";
    Shell install = sh(shellQuoted(FCD_CMAKE) + " --install " + shellQuoted(FCD_BUILD_DIR) +
                       " --prefix " + shellQuoted(prefix));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string lib = prefix + "/" FCD_INSTALL_LIBDIR;
    for (const std::string &file :
         {prefix + "/bin/fcd", lib + "/xf_fcd/libxf_fcd.so", lib + "/xf_fcd/libhost_core.so",
          lib + "/xf_fcd/libhost_util.so", prefix + "/include/xf_fcd.h",
          lib + "/pkgconfig/xf_fcd.pc", prefix + "/share/man/man1/fcd.1",
          prefix + "/share/bash-completion/completions/fcd",
          prefix + "/share/zsh/site-functions/_fcd"})
        EXPECT_TRUE(exists(file)) << file;
    // The generic host library names stay out of the shared library folder.
    for (const char *name : {"libxf_fcd.so", "libhost_core.so", "libhost_util.so"})
        EXPECT_FALSE(exists(lib + "/" + name)) << name;

    if (have("pkg-config")) {
        std::string query = "PKG_CONFIG_PATH=" + shellQuoted(lib + "/pkgconfig") + " pkg-config ";
        Shell found = sh(query + "--variable=prefix xf_fcd");
        ASSERT_EQ(found.status, 0) << found.err;
        std::string resolved = found.out.substr(0, found.out.find('\n'));
        EXPECT_TRUE(fs::equivalent(resolved, prefix)) << resolved;
        Shell module = sh(query + "--variable=module xf_fcd");
        EXPECT_TRUE(exists(module.out.substr(0, module.out.find('\n')))) << module.out;
        Shell libs = sh(query + "--libs xf_fcd");
        EXPECT_NE(libs.out.find("-Wl,-rpath,"), std::string::npos) << libs.out;
        EXPECT_NE(libs.out.find("/xf_fcd "), std::string::npos) << libs.out;
    }

    // From another folder, with no module named: the installed fcd finds
    // its module, which finds the host libraries beside it.
    Shell info = sh("cd " + shellQuoted(dir.path()) + " && env -u FCD_MODULE " +
                    shellQuoted(prefix + "/bin/fcd") + " info " +
                    shellQuoted(FCD_SOURCE_DIR "/examples/addresses.fcd"));
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("taken:    yes"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace fcdtool
