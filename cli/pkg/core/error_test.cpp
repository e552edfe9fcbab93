/*
 * Checks how text() and find treat chains that mix plain messages, wraps and payloads.
 */
#include "cli/pkg/core/error.h"

#include <gtest/gtest.h>

namespace core {
namespace {

struct Coded : payload {
  int code;
  explicit Coded(int c) : code(c) {}
  std::string text() const override { return "coded " + std::to_string(code); }
};

TEST(Error, WrapShowsCauseAndFindWalksTheChain) {
  // Three links: the wrap "load", the payload with code 3, then the plain "socket closed". The two
  // unwrap() steps below walk exactly this chain.
  error inner = error::with(std::make_shared<Coded>(3), error("socket closed"));
  error outer = error::wrap("load", inner);

  EXPECT_EQ(outer.text(), "load: coded 3");  // a payload's text leaves its cause out
  const Coded* c = find<Coded>(outer);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code, 3);
  ASSERT_NE(outer.unwrap(), nullptr);
  ASSERT_NE(outer.unwrap()->unwrap(), nullptr);
  EXPECT_EQ(outer.unwrap()->unwrap()->text(), "socket closed");
  EXPECT_EQ(find<Coded>(error("plain")), nullptr);
}

TEST(Error, FindReturnsTheFirstPayload) {
  // Both links hold a Coded, so only the search order, outermost first, makes the answer 1 rather
  // than 2.
  error e = error::with(std::make_shared<Coded>(1), error::with(std::make_shared<Coded>(2)));
  EXPECT_EQ(find<Coded>(e)->code, 1);
}

}  // namespace
}  // namespace core
