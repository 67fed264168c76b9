// Errors as values: the text, the kind and the system's code through wraps,
// the texts an error holds, and propagation with KESTRUNE_TRY.
#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrune {
namespace {

// Wrapping adds text in front and keeps the system's code. The kind is the cause's unless the
// wrapper names its own, as in the Busy case, where the code still comes from the disk error
// inside.
TEST(ErrorTest, KindAndCodeAreSeenThroughEveryWrap) {
  const SystemCode diskFull{ErrorDomain::Win32, 112};
  // Shared by several rows, so their expected texts are built from its message instead of being
  // written out again.
  const Error cause(ErrorKind::DiskFull, "write C:\\client\\system\\a.dat: There is not enough space on the disk.",
                    diskFull);
  const struct {
    const char* name;
    Error error;
    std::string message;
    ErrorKind kind;
    SystemCode code;
  } cases[] = {
      {"the error itself", cause, cause.message(), ErrorKind::DiskFull, diskFull},
      {"wrapped once", Error::wrap("file is in use: system/a.dat: ", cause),
       "file is in use: system/a.dat: " + cause.message(), ErrorKind::DiskFull, diskFull},
      {"wrapped twice", Error::wrap("update: ", Error::wrap("install: ", cause)), "update: install: " + cause.message(),
       ErrorKind::DiskFull, diskFull},
      {"a wrapper of another kind", Error::wrap(ErrorKind::Busy, "in use: ", cause), "in use: " + cause.message(),
       ErrorKind::Busy, diskFull},
      {"the status of a wrapped HTTP answer",
       Error::wrap("manifest: ", Error(ErrorKind::NotFound, "HTTP 404", {ErrorDomain::Http, 404})), "manifest: HTTP 404",
       ErrorKind::NotFound, SystemCode{ErrorDomain::Http, 404}},
      {"text only", Error("unsupported patch manifest format (expected 2)"),
       "unsupported patch manifest format (expected 2)", ErrorKind::Other, SystemCode{}},
      {"text only, wrapped", Error::wrap("manifest: ", Error("invalid JSON")), "manifest: invalid JSON",
       ErrorKind::Other, SystemCode{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_TRUE(c.error.is(c.kind));
    EXPECT_EQ(c.error.code(), c.code);
    // A code converts to true when its domain is set; errors made from text alone have none.
    EXPECT_EQ(static_cast<bool>(c.error.code()), c.code.domain != ErrorDomain::None);
  }
}

// Wrapping with Other counts as having no kind of its own, so the search goes on inward: outer and
// middle both pass on Network from the innermost error.
TEST(ErrorTest, TheInnermostKnownKindIsTakenWhenWrappersHaveNone) {
  const Error inner(ErrorKind::Network, "connection reset by peer", {ErrorDomain::Errno, 104});
  const Error middle = Error::wrap(ErrorKind::Other, "Get \"https://localhost/x\": ", inner);
  const Error outer = Error::wrap("manifest: ", middle);
  EXPECT_EQ(outer.kind(), ErrorKind::Network);
  EXPECT_EQ(outer.code(), (SystemCode{ErrorDomain::Errno, 104}));
  // The chain can be walked one wrap at a time: outer, middle, then inner, whose own cause is
  // null.
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), middle.message());
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), "connection reset by peer");
  EXPECT_EQ(outer.cause()->cause()->cause(), nullptr);
}

// A text is held when it equals the full message at some level of the chain. The prefix "manifest:
// " alone and the part "too many" are no level's message, so they are not found, and neither is
// the empty text.
TEST(ErrorTest, HoldsFindsTheExactTextAtAnyDepth) {
  const Error e = Error::wrap("manifest: ", Error::wrap("Get \"https://localhost/m\": ", Error("too many redirects")));
  const struct {
    const char* text;
    bool held;
  } cases[] = {
      {"manifest: Get \"https://localhost/m\": too many redirects", true},
      {"Get \"https://localhost/m\": too many redirects", true},
      {"too many redirects", true},
      {"too many", false},
      {"manifest: ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(e.holds(c.text), c.held);
  }
}

// fail() and failWrap() give something that turns into a failed result of any value type used
// here: Status, int and string. Kind and code may be left out.
TEST(ErrorTest, FailMakesTheErrorsOfResults) {
  const Status plain = fail("download too large");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(), "download too large");
  // With text alone the kind is Other.
  EXPECT_EQ(plain.error().kind(), ErrorKind::Other);

  const Result<int> kinded = fail(ErrorKind::Refused, "https required");
  ASSERT_FALSE(kinded.has_value());
  EXPECT_EQ(kinded.error().kind(), ErrorKind::Refused);
  // A kind without a system code leaves the code empty, which reads as false.
  EXPECT_FALSE(kinded.error().code());

  const Result<std::string> coded = fail(ErrorKind::NotFound, "HTTP 404", {ErrorDomain::Http, 404});
  EXPECT_EQ(coded.error().code(), (SystemCode{ErrorDomain::Http, 404}));

  const Status wrapped = failWrap("signature: ", Error(ErrorKind::Network, "timeout awaiting response"));
  EXPECT_EQ(wrapped.error().message(), "signature: timeout awaiting response");
  EXPECT_EQ(wrapped.error().kind(), ErrorKind::Network);
  // failWrap() keeps the wrapped error as the cause and does not just copy its text.
  ASSERT_NE(wrapped.error().cause(), nullptr);
}

// Result and std::expected with the same types convert both ways, for values and for errors, so
// code that uses the plain type can be mixed in.
TEST(ErrorTest, AResultTakesValuesErrorsAndPlainExpecteds) {
  const Result<int> value = 7;
  EXPECT_EQ(*value, 7);
  const Result<int> error = std::unexpected(Error("no"));
  EXPECT_EQ(error.error().message(), "no");
  const std::expected<int, Error> plain = 8;
  const Result<int> fromPlain = plain;
  EXPECT_EQ(*fromPlain, 8);
  const Result<int> moved = std::expected<int, Error>(std::unexpected(Error("gone")));
  EXPECT_EQ(moved.error().message(), "gone");
  const std::expected<int, Error> back = value;
  EXPECT_EQ(*back, 7);
  // An empty pair of braces is the success value of a Status, which is why step() below ends with
  // return {}.
  const Status done = {};
  EXPECT_TRUE(done.has_value());
}

// What KESTRUNE_TRY and KESTRUNE_TRY_WRAP do, in functions of each result type.
struct Calls {
  // Counts the calls, which shows whether a macro evaluates its expression once and whether later
  // steps are skipped.
  int made = 0;
  // The value is a type that can't be copied, so the macros are tested with one that has to be
  // moved out of the result.
  Result<std::unique_ptr<int>> pointer(bool ok) {
    ++made;
    if (!ok) return fail(ErrorKind::Busy, "another update is running in this client folder", {ErrorDomain::Win32, 32});
    return std::make_unique<int>(41);
  }
  Status step(bool ok) {
    ++made;
    if (!ok) return fail(ErrorKind::DiskFull, "write a: No space left on device", {ErrorDomain::Errno, 28});
    return {};
  }
};

// On failure the macro leaves this function with the error, so the line after it can use p without
// a check. The error passes from a result of a pointer to a result of an int.
Result<int> plusOne(Calls& calls, bool ok) {
  auto p = KESTRUNE_TRY(calls.pointer(ok));
  return *p + 1;
}

// The macro also stands as a statement of its own, where a Status has no value to give. The second
// step runs only if the first succeeded.
Status twoSteps(Calls& calls, bool firstOk) {
  KESTRUNE_TRY(calls.step(firstOk));
  KESTRUNE_TRY(calls.step(true));
  return {};
}

// Like plusOne(), but a failure leaves with "store: " put in front of its message.
Result<int> plusOneWithContext(Calls& calls, bool ok) {
  const auto p = KESTRUNE_TRY_WRAP(calls.pointer(ok), "store: ");
  return *p + 1;
}

TEST(ErrorTest, TryGivesTheValueOrReturnsTheErrorAsItIs) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    Calls calls;
    const Result<int> r = plusOne(calls, ok);
    // A macro that named its argument twice would call pointer() twice and count 2.
    EXPECT_EQ(calls.made, 1) << "the expression is evaluated once";
    ASSERT_EQ(r.has_value(), ok);
    if (ok) {
      // pointer() gives 41 and plusOne() adds 1.
      EXPECT_EQ(*r, 42);
    } else {
      EXPECT_EQ(r.error().message(), "another update is running in this client folder");
      EXPECT_EQ(r.error().kind(), ErrorKind::Busy);
      EXPECT_EQ(r.error().code(), (SystemCode{ErrorDomain::Win32, 32}));
      // No cause means that the error was passed on without a wrap around it.
      EXPECT_EQ(r.error().cause(), nullptr) << "nothing added on the way";
    }
  }
}

TEST(ErrorTest, TryOfAStatusStopsAtTheFirstFailure) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    Calls calls;
    const Status s = twoSteps(calls, ok);
    EXPECT_EQ(s.has_value(), ok);
    // Success runs both steps; a failure in the first leaves the count at 1.
    EXPECT_EQ(calls.made, ok ? 2 : 1);
    if (!ok) {
      EXPECT_EQ(s.error().message(), "write a: No space left on device");
      EXPECT_TRUE(s.error().is(ErrorKind::DiskFull));
    }
  }
}

// The success path must be untouched by the context, and the failure path must add it without
// hiding the kind, code or text of the error inside.
TEST(ErrorTest, TryWrapAddsTheContextAndKeepsTheCause) {
  Calls calls;
  EXPECT_EQ(plusOneWithContext(calls, true).value_or(0), 42);
  const Result<int> r = plusOneWithContext(calls, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "store: another update is running in this client folder");
  EXPECT_EQ(r.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(r.error().code(), (SystemCode{ErrorDomain::Win32, 32}));
  // The original text is still found whole one level down, so callers can test for it despite the
  // prefix.
  EXPECT_TRUE(r.error().holds("another update is running in this client folder"));
}

}  // namespace
}  // namespace kestrune
