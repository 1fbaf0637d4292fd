// What fcd brings besides the program: shell completions for bash and zsh,
// the man page made from docs/fcd.md, and the installed layout.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
const std::string kBinDir = fs::path(FCD_BINARY).parent_path();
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

// What the bash completion offers for a line whose word `cword` (the last
// when not given) is being completed, run in `dir`.
std::vector<std::string> bashOffers(const std::vector<std::string> &words, const std::string &dir,
                                    std::optional<size_t> cword = std::nullopt) {
    std::string list;
    for (const std::string &w : words) list += shellQuoted(w) + " ";
    std::string script = "source " + shellQuoted(kBashScript) + " && COMP_WORDS=(" + list +
                         ") && COMP_CWORD=" + std::to_string(cword.value_or(words.size() - 1)) +
                         " && _fcd && printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The fcd under test first on PATH, for the completions that ask it.
    Shell run = sh("cd " + shellQuoted(dir) + " && LC_ALL=C.UTF-8 PATH=" + shellQuoted(kBinDir) +
                   ":\"$PATH\" bash --norc --noprofile -c " + shellQuoted(script));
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
        {{"fcd", "export", "-f", ""}, {"csv", "json", "ndjson", "sql", "sqlite", "tsv", "xlsx"}},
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

// A database whose fields' names need care on a command line: a blank, a
// comma (named by its number, as a list cannot name it), a quote, a name
// that reads as a number, and a letter that the code page decides.
std::string awkwardNames(const TempDir &dir) {
    fcdtest::Database db;
    for (const char *label :
         {"Name:", "Account No :", "Last, First:", "1988:", "Sa\"y:", "Caf\x82:"})
        db.form.push_back(fcdtest::item(fcdtest::label(label)));
    db.records.push_back({value("a"), value("b"), value("c"), value("d"), value("e"), value("f")});
    return writeDatabase(dir, "my db.fcd", db);
}

TEST(Completion, BashOffersTheFieldsOfTheDatabaseOnTheLine) {
    TempDir dir;
    awkwardNames(dir);
    // A header that only --salvage reads past.
    std::string damaged = readFile(FCD_SOURCE_DIR "/examples/books.fcd");
    damaged.replace(8, 4, "\xFF\xFF\xFF\xFF");
    writeFile(dir / "damaged.fcd", damaged);
    using Words = std::vector<std::string>;
    const std::string db = "my\\ db.fcd";
    struct Case {
        Words line;
        Words offers;
        std::optional<size_t> cword = std::nullopt;
    } cases[] = {
        {{"fcd", "export", db, "--fields", ""},
         {"3", "4", "Account\\ No", "Caf\xC3\xA9", "Name", "Sa\\\"y"}},
        {{"fcd", "export", db, "--fields", "Name,Ac"}, {"Name,Account\\ No"}},
        {{"fcd", "export", db, "--fields", "Name,Account\\ "}, {"Name,Account\\ No"}},
        // The database after the option, and the value in one word.
        {{"fcd", "show", "--exclude=Ac", "'my db.fcd'"}, {"--exclude=Account\\ No"}, 2},
        {{"fcd", "record", "--fields", "=", "Na", db, "2"}, {"Name"}, 4},
        // Inside an opening quote the name goes as it is; the shell closes it.
        {{"fcd", "schema", db, "--fields", "'Name,Acc"}, {"Name,Account No"}},
        {{"fcd", "fields", "--encoding", "cp1252", db, "--exclude", "'C"}, {"Caf\xE2\x80\x9A"}},
        {{"fcd", "export", "--salvage", "damaged.fcd", "--fields", "Ti"}, {"Title"}},
        // No database, one that is not there or cannot be read, a module
        // that cannot load.
        {{"fcd", "export", "damaged.fcd", "--fields", "Ti"}, {}},
        {{"fcd", "export", "--fields", ""}, {}},
        {{"fcd", "export", "no.fcd", "--fields", ""}, {}},
        {{"fcd", "--module", "/nowhere.so", "export", db, "--fields", ""}, {}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.line) line += w + " ";
        EXPECT_EQ(bashOffers(c.line, dir.path(), c.cword), c.offers) << line;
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

// Lines typed into an interactive zsh on a pseudo-terminal, each completed
// with TAB: the line as the completion leaves it, one a line. A key bound
// to a widget prints the buffer between markers that the echo of the
// typing cannot hold.
std::vector<std::string> zshCompleted(const std::vector<std::string> &lines,
                                      const std::string &dir) {
    TempDir scratch;
    writeFile(scratch / "drive.zsh",
              "zmodload zsh/zpty || exit 3\n"
              "zpty z env TERM=xterm LC_ALL=C.UTF-8 zsh -f -i\n"
              "zpty -w z \"PS1='RE''ADY> '; PATH=" +
                  kBinDir + ":\\$PATH; fpath=(" + fs::path(kZshScript).parent_path().string() +
                  " \\$fpath); autoload -U compinit; compinit -u -D; "
                  "show() { print -r -- \\\"\\$((6*7))=\\$BUFFER=\\$((6*7))\\\" }; "
                  "zle -N show; bindkey '^G' show\"\n"
                  "zpty -r z out '*READY> *'\n"
                  "for line in \"$@\"; do\n"
                  "  zpty -n -w z \"$line\"$'\\t\\a'\n"
                  "  zpty -r z out '*42=*=42*'\n"
                  "  out=${out##*42=}\n"
                  "  print -r -- \"${out%%=42*}\"\n"
                  "  zpty -n -w z $'\\C-u'\n"
                  "done\n"
                  "zpty -d z\n");
    std::string args;
    for (const std::string &line : lines) args += " " + shellQuoted(line);
    Shell run = sh("cd " + shellQuoted(dir) + " && timeout 60 zsh -f " +
                   shellQuoted(scratch / "drive.zsh") + args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> completed;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) completed.push_back(line);
    return completed;
}

TEST(Completion, ZshCompletesTheFieldsOfTheDatabaseOnTheLine) {
    if (!have("zsh") || sh("zsh -fc 'zmodload zsh/zpty'").status != 0)
        GTEST_SKIP() << "zsh or its zpty module is not installed";
    TempDir dir;
    awkwardNames(dir);
    struct Case {
        std::string typed, completed;
    } cases[] = {
        // The comma after a name is zsh's: a blank typed next takes it away.
        {"fcd export my\\ db.fcd --fields Ac", "fcd export my\\ db.fcd --fields Account\\ No,"},
        {"fcd export my\\ db.fcd --fields Name,Ac",
         "fcd export my\\ db.fcd --fields Name,Account\\ No,"},
        {"fcd show 'my db.fcd' --exclude=Sa", "fcd show 'my db.fcd' --exclude=Sa\\\"y,"},
        // Inside an opening quote the quote stays open for the next name.
        {"fcd record my\\ db.fcd --fields 'Ac", "fcd record my\\ db.fcd --fields 'Account No,"},
        {"fcd fields --encoding cp1252 my\\ db.fcd --exclude C",
         "fcd fields --encoding cp1252 my\\ db.fcd --exclude Caf\xE2\x80\x9A,"},
        {"fcd export --fields Na", "fcd export --fields Na"},
    };
    std::vector<std::string> typed;
    for (const Case &c : cases) typed.push_back(c.typed);
    std::vector<std::string> completed = zshCompleted(typed, dir.path());
    ASSERT_EQ(completed.size(), std::size(cases));
    for (size_t i = 0; i < completed.size(); ++i)
        EXPECT_EQ(completed[i], cases[i].completed) << cases[i].typed;
}

TEST(ManPage, RendersWithoutWarningsAndHoldsEveryCommand) {
    if (!have("man") || !have("groff")) GTEST_SKIP() << "man or groff is not installed";
    ASSERT_TRUE(exists(kManPage)) << kManPage;
    Shell man = sh("MANWIDTH=80 man -l --warnings " + shellQuoted(kManPage));
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    Shell groff = sh("groff -t -man -Tutf8 -ww -z " + shellQuoted(kManPage));
    EXPECT_EQ(groff.err, "");
    for (const char *heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "SEE ALSO"})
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

// The text of a man page's section: from its heading to the next one.
std::string manSection(const std::string &page, const std::string &heading) {
    size_t start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    start += heading.size() + 2;
    static const std::regex next("\n[A-Z][A-Z ]+\n");
    std::smatch m;
    std::string rest = page.substr(start);
    return std::regex_search(rest, m, next) ? rest.substr(0, m.position(0)) : rest;
}

// Every variable that fcd reads or sets, as found in its sources, is in
// ENVIRONMENT, so that one added is documented; SEE ALSO names the tools
// that take fcd's exports.
TEST(ManPage, EnvironmentHoldsEveryVariableFcdReadsAndSeeAlsoNamesPages) {
    if (!have("man")) GTEST_SKIP() << "man is not installed";
    Shell man = sh("MANWIDTH=80 man -l " + shellQuoted(kManPage));
    ASSERT_EQ(man.status, 0) << man.err;
    const std::string environment = "\n" + manSection(man.out, "ENVIRONMENT");
    std::set<std::string> variables;
    static const std::regex use(R"((?:getenv|setenv)\("([A-Za-z_][A-Za-z0-9_]*)\")");
    for (const char *folder : {"/tools/fcd", "/library"})
        for (const auto &entry :
             fs::recursive_directory_iterator(FCD_SOURCE_DIR + std::string(folder))) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            const std::string source = readFile(entry.path());
            for (std::sregex_iterator m(source.begin(), source.end(), use), end; m != end; ++m)
                variables.insert((*m)[1]);
        }
    EXPECT_TRUE(variables.count("FCD_MODULE") && variables.count("PAGER"));
    for (const std::string &variable : variables)
        EXPECT_TRUE(std::regex_search(environment, std::regex("\n       " + variable + " ")))
            << variable << " is not in ENVIRONMENT:\n"
            << environment;

    const std::string seeAlso = manSection(man.out, "SEE ALSO");
    for (const char *page : {"sqlite3(1)", "psql(1)", "mysql(1)", "less(1)"})
        EXPECT_NE(seeAlso.find(page), std::string::npos) << page;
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
