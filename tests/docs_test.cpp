// The pages of the repository lead where they say: every relative link of
// the README and of docs/*.md names a file of the tree, and a heading of
// it when it names one, as the zip's links are checked (install_test).
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc_links.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

namespace {

// The expected anchors are compared as a whole list, in the order of the headings, so an empty
// list demands that the text yields no anchor at all.
struct AnchorCase {
  const char *name;
  const char *text;
  std::vector<std::string> anchors;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
void PrintTo(const AnchorCase &c, std::ostream *os) {
  *os << c.name;
}

// The text is lowercased, each space becomes a hyphen and punctuation is dropped, but a hyphen
// already there stays: "The `-luajit` presets" loses its backticks and keeps both the space's
// hyphen and its own, giving "the--luajit-presets". A repeated heading gets a number from its
// second occurrence on, so three "Notes" give notes, notes-1 and notes-2.
const AnchorCase ANCHOR_CASES[] = {
    {"Words", "## Quick start\n", {"quick-start"}},
    {"Punctuation",
     "## Building, testing, installing\n",
     {"building-testing-installing"}},
    {"HyphensAndCode", "### The `-luajit` presets\n", {"the--luajit-presets"}},
    {"Capitals", "# ON 32-BIT X86\n", {"on-32-bit-x86"}},
    {"Underscore", "## LUAHOSTS_LUA\n", {"luahosts_lua"}},
    {"ClosingHashes", "## Closing ##\n", {"closing"}},
    {"Repeated",
     "## Notes\ntext\n## Notes\n## Notes\n",
     {"notes", "notes-1", "notes-2"}},
    {"NoSpaceAfterHashes", "#hashtag\n", {}},
    {"SevenHashes", "####### deep\n", {}},
    {"InFencedCode",
     "```sh\n# a comment\n```\n~~~\n# another\n~~~\n# After\n",
     {"after"}},
};

class Anchors : public testing::TestWithParam<AnchorCase> {};

TEST_P(Anchors, AreNamedAsGitHubNamesThem) {
  EXPECT_EQ(markdownAnchors(GetParam().text), GetParam().anchors);
}

INSTANTIATE_TEST_SUITE_P(Headings, Anchors, testing::ValuesIn(ANCHOR_CASES),
                         [](const auto &test) { return test.param.name; });

struct LinkCase {
  const char *target;
  const char *broken; // why it leads nowhere, "" when it leads somewhere
};

// From tree/a.md, in a tree that holds a.md and sub/b.md, beside a file
// outside it.
const LinkCase LINK_CASES[] = {
    {"sub/b.md", ""},
    {"sub/b.md#b-two", ""},
    {"#part-two", ""},
    {"a.md#top", ""},
    {"sub/../a.md", ""},
    {"sub/b.md#part-two", "names no anchor there"},
    {"#b-two", "names no anchor there"},
    {"sub/c.md", "names no file"},
    {"sub", "names no file"},
    {"../outside.md", "leads out of the tree"},
};

TEST(Links, BrokenLinkSaysWhyALinkLeadsNowhere) {
  const ScratchDir scratch("luahosts-links");
  // The tree sits one level below the scratch directory so that outside.md really exists beside
  // it: the link to it must be refused for leaving the tree, not for naming a missing file.
  const fs::path tree = scratch.path() / "tree";
  writeFile(tree / "a.md", "# Top\n## Part two\n");
  writeFile(tree / "sub/b.md", "# B\n## B two\n");
  writeFile(scratch.path() / "outside.md", "# Outside\n");
  for (const LinkCase &c : LINK_CASES)
    EXPECT_EQ(brokenLink(tree, tree / "a.md", c.target), c.broken) << c.target;
}

TEST(Links, AreFoundInMarkdownAndHtml) {
  const ScratchDir scratch("luahosts-links");
  const fs::path markdown = scratch.path() / "page.md";
  // The absolute link is expected among the targets as well, since leaving such links out is the
  // work of isRelative. The bare "(this)" has no bracketed text before it and must not count.
  writeFile(markdown, "See [one](one.md#a), [two](https://x.org/) and\n"
                      "[three](../three.md). Not (this).\n");
  EXPECT_EQ(
      linkTargets(markdown),
      (std::vector<std::string>{"one.md#a", "https://x.org/", "../three.md"}));
  const fs::path html = scratch.path() / "page.html";
  writeFile(html, "<a href=\"one.html#A\">one</a> <a href=\"#B\">b</a>\n");
  EXPECT_EQ(linkTargets(html), (std::vector<std::string>{"one.html#A", "#B"}));
  EXPECT_TRUE(isRelative("one.md#a"));
  EXPECT_TRUE(isRelative("#B"));
  EXPECT_FALSE(isRelative("https://x.org/"));
  EXPECT_FALSE(isRelative("file:///usr/share/doc/lua5.1-doc/doc/manual.html"));
}

// The README and the Markdown pages under docs/.
std::vector<fs::path> repositoryPages() {
  const fs::path source = built::SOURCE_DIR;
  std::vector<fs::path> pages = {source / "README.md"};
  // The iterator does not descend, so pages in directories below docs/ are not taken. It also
  // gives entries in no specified order, hence the sort, which keeps the order of failures the
  // same between runs.
  for (const auto &entry : fs::directory_iterator(source / "docs"))
    if (entry.path().extension() == ".md")
      pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  return pages;
}

TEST(Links, OfTheRepositoryPagesLeadToTheirFiles) {
  const fs::path source = built::SOURCE_DIR;
  for (const fs::path &page : repositoryPages())
    for (const std::string &target : linkTargets(page)) {
      // Links with a scheme are passed over, so the test needs no network.
      if (!isRelative(target))
        continue;
      EXPECT_EQ(brokenLink(source, page, target), "")
          << fs::relative(page, source).generic_string() << ": " << target;
    }
}

// The README is the way in: it leads to every manual page.
TEST(Links, OfTheReadmeReachEveryManualPage) {
  const fs::path source = built::SOURCE_DIR;
  std::set<std::string> linked;
  // The fragment is cut off, so links to several headings of one page count as one entry of the
  // set. Without a '#', find gives npos and substr keeps the whole target.
  for (const std::string &target : linkTargets(source / "README.md"))
    if (target.starts_with("docs/man/"))
      linked.insert(target.substr(0, target.find('#')));
  for (const auto &entry : fs::directory_iterator(source / "docs/man"))
    EXPECT_EQ(linked.count("docs/man/" + entry.path().filename().string()), 1U)
        << entry.path().filename();
}

} // namespace
