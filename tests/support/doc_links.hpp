// The links of the Markdown and HTML pages: where each leads, and whether
// a file and the anchor it names are there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Whether a link's target has no scheme of its own (such as https:), and
// so leads into the tree.
bool isRelative(const std::string &target);

// The targets of the links of a Markdown file, [text](target), or of an
// HTML one, href="target".
std::vector<std::string> linkTargets(const std::filesystem::path &file);

// The anchors of the Markdown text's headings, as GitHub names them:
// lowercase, without punctuation but '-' and '_', each space a hyphen, and
// "-1", "-2"... after a name already taken. Lines inside fenced code
// blocks are no headings.
std::vector<std::string> markdownAnchors(const std::string &text);

// Why the relative link in the file `from` leads nowhere in the tree, or ""
// when it leads to a file there, and to the anchor that it names.
std::string brokenLink(const std::filesystem::path &tree,
                       const std::filesystem::path &from,
                       const std::string &target);
