#include "vtl/glob.h"

namespace vtl {

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.text_ = std::string(pattern);
  glob.leading_star_ = !pattern.empty() && pattern.front() == '*';
  glob.trailing_star_ = !pattern.empty() && pattern.back() == '*';
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) star = pattern.size();
    if (star > start) glob.pieces_.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  if (text_.find('*') == std::string::npos) return text == text_;
  // With at least one star, an anchored end is always a non-empty first or last piece.
  size_t first = 0;
  size_t last = pieces_.size();
  if (!leading_star_) {
    if (!text.starts_with(pieces_[first])) return false;
    text.remove_prefix(pieces_[first].size());
    ++first;
  }
  if (!trailing_star_) {
    const std::string& suffix = pieces_[last - 1];
    if (!text.ends_with(suffix)) return false;
    text.remove_suffix(suffix.size());
    --last;
  }
  // Leftmost matches of the middle pieces are enough: a star absorbs whatever lies between.
  for (size_t i = first; i < last; ++i) {
    const size_t at = text.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

}  // namespace vtl
