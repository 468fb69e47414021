// docs/page-api.md is the pages' reference: every command the shell answers and every
// event it dispatches has an entry there, and the document has no entry for a command
// or event that is gone. The names come from the tables and a scan of the sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/access_table.h"
#include "src/main/dispatch.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = VTL_SOURCE_ROOT;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string page_api() {
  std::string doc = read_text(kRoot / "docs/page-api.md");
  EXPECT_FALSE(doc.empty()) << "docs/page-api.md is missing";
  return doc;
}

// The names of the headings "<level> `name`" that stand alone on their line.
std::set<std::string> entries(const std::string& doc, const std::string& level) {
  std::set<std::string> names;
  const std::regex heading("^" + level + " `([^`]+)`$");
  std::istringstream lines(doc);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, heading)) names.insert(m[1]);
  }
  return names;
}

bool mentions(const std::string& doc, const std::string& name) {
  return doc.find("`" + name + "`") != std::string::npos;
}

// Every first capture of `patterns` in the C++ sources under `folders`.
std::set<std::string> scan_sources(const std::vector<fs::path>& folders,
                                   const std::vector<std::regex>& patterns) {
  std::set<std::string> found;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
      const fs::path& path = entry.path();
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      const std::string text = read_text(path);
      for (const std::regex& pattern : patterns) {
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
          found.insert((*it)[1]);
        }
      }
    }
  }
  return found;
}

// Events a script of the shell dispatches: new Event('vtl-…') / new CustomEvent('vtl-…'),
// and the name handed to a dispatch helper.
std::set<std::string> dispatched_events() {
  return scan_sources({"apps/desktop/src", "platform/framework/src", "platform/native/src"},
                      {std::regex(R"re(Event\(\s*\\?['"](vtl-[a-z0-9-]+)\\?['"])re"),
                       std::regex(R"re(dispatch\w*\(\s*"(vtl-[a-z0-9-]+)")re")});
}

TEST(PageApiDoc, EveryCommandOfTheTablesHasAnEntry) {
  const std::string doc = page_api();
  const std::set<std::string> documented = entries(doc, "####");
  const fw::CommandAccessTable access = build_command_access_table();
  std::set<std::string> commands;
  for (const auto& [name, grants] : access.allowed) {
    commands.insert(name);
    if (name.starts_with("plugin:window|")) {
      EXPECT_TRUE(mentions(doc, name)) << name << " is not named in docs/page-api.md";
    } else {
      EXPECT_TRUE(documented.contains(name))
          << name << " has no entry \"#### `" << name << "`\" in docs/page-api.md";
    }
  }
  // A row the access table lacks can never be called; it still needs its entry so the
  // gap shows here and in the access table's own tests.
  for (const CommandRow& row : command_table()) {
    EXPECT_TRUE(documented.contains(std::string(row.name)))
        << row.name << " has no entry in docs/page-api.md";
  }
  for (const std::string& name : documented) {
    EXPECT_TRUE(commands.contains(name))
        << "docs/page-api.md has an entry for " << name << ", which no page may call";
  }
}

TEST(PageApiDoc, EveryDispatchedEventHasAnEntry) {
  const std::set<std::string> events = dispatched_events();
  ASSERT_FALSE(events.empty()) << "the scan of the sources found no vtl- event";
  const std::set<std::string> documented = entries(page_api(), "###");
  std::set<std::string> documented_events;
  for (const std::string& name : documented) {
    if (name.starts_with("vtl-")) documented_events.insert(name);
  }
  for (const std::string& event : events) {
    EXPECT_TRUE(documented_events.contains(event))
        << event << " has no entry \"### `" << event << "`\" in docs/page-api.md";
  }
  // Also proves the scan: an entry whose event the scan misses fails here.
  for (const std::string& event : documented_events) {
    EXPECT_TRUE(events.contains(event))
        << "docs/page-api.md has an entry for " << event << ", which nothing dispatches";
  }
}

TEST(PageApiDoc, NamesTheMarksOfAShellPage) {
  const std::string doc = page_api();
  const std::set<std::string> classes =
      scan_sources({"apps/desktop/src"}, {std::regex(R"re(classList\.add\('([^']+)'\))re")});
  const std::set<std::string> datasets =
      scan_sources({"apps/desktop/src"}, {std::regex(R"re((dataset\.\w+) = ')re")});
  const std::set<std::string> attributes =
      scan_sources({"platform/framework/src"}, {std::regex(R"re(\[(data-vtl-[a-z0-9-]+)\])re")});
  ASSERT_FALSE(classes.empty() || datasets.empty() || attributes.empty())
      << "the scan of the sources found no mark";
  for (const auto* marks : {&classes, &datasets, &attributes}) {
    for (const std::string& mark : *marks) {
      EXPECT_NE(doc.find(mark), std::string::npos) << mark << " is not named in docs/page-api.md";
    }
  }
}

}  // namespace
}  // namespace vtl::desktop
