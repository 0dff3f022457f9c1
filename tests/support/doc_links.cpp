/*
 * Finds a page's links with regular expressions and tells why one leads nowhere. linkTargets lists
 * the targets, isRelative sets apart those with a scheme, and brokenLink resolves a relative one
 * from its page's directory and checks it on disk. Where the target names an anchor, brokenLink
 * reads that file too and, for Markdown, looks among the anchors that markdownAnchors derives from
 * the headings.
 */
#include "doc_links.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

#include "process.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

// A slash cannot be part of a scheme, so "docs/a:b.md" is relative while "mailto:x" is not.
bool isRelative(const std::string &target) {
  static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
  return !std::regex_search(target, scheme);
}

std::vector<std::string> linkTargets(const fs::path &file) {
  static const std::regex markdown(R"(\]\(([^()\s]+)\))");
  // The raw string needs its own delimiter because the pattern contains )" itself.
  static const std::regex html(R"re(href="([^"]*)")re");
  // The match iterators point into this string, so it has to outlive the loop.
  const std::string text = fileContents(file);
  const std::regex &link = file.extension() == ".html" ? html : markdown;
  std::vector<std::string> targets;
  for (std::sregex_iterator match(text.begin(), text.end(), link), end;
       match != end; ++match)
    targets.push_back((*match)[1]);
  return targets;
}

namespace {

// The anchor of a heading's text, before any suffix for a repeated name.
std::string headingAnchor(const std::string &heading) {
  std::string name;
  for (const char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0)
      name += static_cast<char>(std::tolower(byte));
    else if (c == '-' || c == '_')
      name += c;
    else if (c == ' ')
      name += '-';
  }
  return name;
}

// The text of the line's heading ("## Text"), or "" when it is none.
std::string headingText(const std::string &line) {
  const std::size_t hashes = line.find_first_not_of('#');
  if (hashes == 0 || hashes > 6 || hashes == std::string::npos ||
      line[hashes] != ' ')
    return "";
  const std::size_t start = line.find_first_not_of(' ', hashes);
  // Closing hashes go too: "## Text ##" has start 3 and end 6, which gives "Text".
  const std::size_t end = line.find_last_not_of(" #");
  return start == std::string::npos || end < start
             ? ""
             : line.substr(start, end - start + 1);
}

} // namespace

std::vector<std::string> markdownAnchors(const std::string &text) {
  std::vector<std::string> anchors;
  std::map<std::string, int> taken;
  bool inCode = false;
  for (const std::string &line : linesOf(text)) {
    if (line.starts_with("```") || line.starts_with("~~~")) {
      inCode = !inCode;
      continue;
    }
    const std::string heading = inCode ? "" : headingText(line);
    if (heading.empty())
      continue;
    const std::string name = headingAnchor(heading);
    // A new name starts at 0, so three headings "Setup" give setup, setup-1 and setup-2.
    const int seen = taken[name]++;
    anchors.push_back(seen == 0 ? name : name + "-" + std::to_string(seen));
  }
  return anchors;
}

namespace {

// Whether the file has the anchor: an element's id in HTML, a heading in
// Markdown.
bool hasAnchor(const fs::path &file, const std::string &anchor) {
  const std::string text = fileContents(file);
  if (file.extension() == ".html")
    return text.find("id=\"" + anchor + "\"") != std::string::npos;
  const std::vector<std::string> anchors = markdownAnchors(text);
  return std::find(anchors.begin(), anchors.end(), anchor) != anchors.end();
}

} // namespace

std::string brokenLink(const fs::path &tree, const fs::path &from,
                       const std::string &target) {
  const std::size_t hash = target.find('#');
  const std::string file = target.substr(0, hash);
  // A bare "#anchor" leaves the file part empty and means the page itself.
  const fs::path to =
      fs::weakly_canonical(file.empty() ? from : from.parent_path() / file);
  const fs::path root = fs::weakly_canonical(tree);
  // Compares whole path components, so that with the tree /a/docs a file in /a/docs-old counts as
  // outside. Both paths are canonical by now, with ".." and symbolic links resolved.
  if (std::mismatch(root.begin(), root.end(), to.begin(), to.end()).first !=
      root.end())
    return "leads out of the tree";
  if (!fs::is_regular_file(to))
    return "names no file";
  if (hash != std::string::npos && !hasAnchor(to, target.substr(hash + 1)))
    return "names no anchor there";
  return "";
}
