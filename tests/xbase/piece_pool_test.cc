#include "xbase/piece_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/memory.h"

namespace dbup::xbase {
namespace {

// Every live piece keeps what was written into it, whatever was taken and
// given back since, as the pool grows from small chunks into large blocks.
TEST(PiecePoolTest, PiecesKeepTheirBytesAsThePoolGrowsAndReusesWhatIsGivenBack) {
  for (size_t piece : {size_t{1000}, size_t{4096}, kLargePageBytes / 8 + 1, size_t{3} << 20}) {
    SCOPED_TRACE(piece);
    PiecePool pool(piece);
    // Past one large block's worth, so small chunks and large blocks both serve.
    const size_t count = std::max<size_t>(4, 3 * kLargePageBytes / piece);
    std::map<char*, char> live;
    auto take = [&](char mark) {
      char* p = pool.Take();
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(live.count(p), 0u) << "handed out twice";
      std::memset(p, mark, piece);
      live[p] = mark;
    };
    for (size_t i = 0; i < count; ++i) take(static_cast<char>('a' + i % 26));
    std::set<char*> given;
    for (auto it = live.begin(); it != live.end();) {
      if (given.size() * 3 < live.size()) {
        pool.Give(it->first);
        given.insert(it->first);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    const size_t given_count = given.size();
    for (size_t i = 0; i < given_count; ++i) {
      take('#');
      if (HasFatalFailure()) return;
    }
    for (const auto& [p, mark] : live) given.erase(p);
    EXPECT_TRUE(given.empty()) << "the pieces given back are handed out before new ones";
    for (const auto& [p, mark] : live) {
      ASSERT_EQ(p[0], mark);
      ASSERT_EQ(p[piece - 1], mark);
      ASSERT_EQ(std::memchr(p, mark == '#' ? 'a' : '#', piece), nullptr);
    }
  }
}

}  // namespace
}  // namespace dbup::xbase
