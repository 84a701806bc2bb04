// No C++ exception leaves an engine entry point: an allocation failure, or
// any other exception, met inside one becomes an error code for the caller.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "engine_fixture.h"
#include "platform/env.h"

namespace dbup::engine {
namespace {

// Every file look-up and open throws, as an allocation failure (or another
// fault) deep inside the engine would surface.
class ThrowingEnv : public EnvWrapper {
 public:
  explicit ThrowingEnv(bool out_of_memory)
      : EnvWrapper(Env::Default()), out_of_memory_(out_of_memory) {}
  bool FileExists(const std::string&) override { Throw(); }
  Status OpenFile(const std::string&, OpenMode, std::unique_ptr<File>*) override { Throw(); }

 private:
  [[noreturn]] void Throw() {
    if (out_of_memory_) throw std::bad_alloc();
    throw std::runtime_error("unexpected");
  }
  bool out_of_memory_;
};

TEST_F(EngineTest, AnExceptionInsideAnEntryPointBecomesItsErrorCode) {
  const std::string path = MakeTable("names.dbf", {"ann", "bob"});
  Data4* open_table = d4open(s_, path.c_str());
  ASSERT_NE(open_table, nullptr);
  const std::string mdx = dir_.Path("names.mdx");
  struct Case {
    bool out_of_memory;
    int code;
  };
  for (const Case& c : {Case{true, e4memory}, Case{false, e4info}}) {
    SCOPED_TRACE(c.code);
    ThrowingEnv env(c.out_of_memory);
    Data4* table = nullptr;
    Index4* index = nullptr;
    {
      ScopedEnv scoped(&env);
      EXPECT_NO_THROW(table = d4open(s_, dir_.Path("other.dbf").c_str()));
    }
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(code4errorCode(s_, 0), c.code);
    {
      ScopedEnv scoped(&env);
      EXPECT_NO_THROW(index = i4open(open_table, mdx.c_str()));
    }
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(code4errorCode(s_, 0), c.code);
  }
  // The table is still usable afterwards.
  EXPECT_EQ(d4top(open_table), r4success);
  EXPECT_EQ(d4close(open_table), 0);
}

}  // namespace
}  // namespace dbup::engine
