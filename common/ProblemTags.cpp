#include "common/ProblemTags.h"

#include <algorithm>
#include <mutex>

namespace {
// Tags are added from install workers as well as from the UI thread.
std::mutex g_lock;
std::vector<std::wstring> g_tags;
}  // namespace

namespace ProblemTags {

void Add(const std::wstring& tag) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (std::find(g_tags.begin(), g_tags.end(), tag) == g_tags.end()) g_tags.push_back(tag);
}

std::vector<std::wstring> Items() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_tags;
}

void Clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_tags.clear();
}

}  // namespace ProblemTags
