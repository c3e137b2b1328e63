// Reading the relay's request records from the page's JSON.
#include <gtest/gtest.h>

#include "../../src/relay_records.hpp"

using kestrix::read_fetch_request;
using kestrix::read_stream_request;
using nlohmann::json;

// Covers the accepted shapes: an object with only its one required field, a full object, explicit
// nulls and the array form. A null must read the same as an absent key, so the page may send
// either.
TEST(RelayRecords, FetchRequestForms) {
  auto alone = read_fetch_request(json{{"url", "http://h/"}});
  // ASSERT leaves the test here on failure, before value() is asked of a result that holds an
  // error.
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone.value().url, "http://h/");
  EXPECT_FALSE(alone.value().method);
  EXPECT_TRUE(alone.value().headers.empty());
  EXPECT_FALSE(alone.value().body);
  EXPECT_FALSE(alone.value().timeout);

  // The keys stand in no useful order and one is not part of the record, so fields must be found
  // by name and "unknown" passed over.
  auto full = read_fetch_request(json::parse(R"({"redirect":"follow","timeout":30000,"body":"{}",
      "headers":{"B":"2","A":"1"},"method":"post","url":"http://h/x","unknown":[1,2]})"));
  ASSERT_TRUE(full) << full.error();
  // The method is handed on as written; nothing turns it into upper case.
  EXPECT_EQ(full.value().method, "post");
  // The JSON library's default object sorts its keys, so B before A in the text still arrives as
  // A, B.
  EXPECT_EQ(full.value().headers, (kestrix::Headers{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(full.value().body, "{}");
  EXPECT_EQ(full.value().timeout, 30000u);
  EXPECT_EQ(full.value().redirect, "follow");

  auto nulls = read_fetch_request(json::parse(R"({"url":"u","method":null,"headers":null,"body":null,"timeout":null})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls.value().method);
  EXPECT_FALSE(nulls.value().timeout);

  // In an array the place alone names the field: url, method, headers, body, timeout, redirect.
  // The timeout is the largest 64-bit unsigned value, which a detour through a double would round
  // up to 18446744073709551616.
  auto array = read_fetch_request(json::parse(R"(["http://h/", "GET", {"X":"y"}, null, 18446744073709551615, null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array.value().headers, (kestrix::Headers{{"X", "y"}}));
  EXPECT_EQ(array.value().timeout, 18446744073709551615u);
}

TEST(RelayRecords, StreamRequestForms) {
  auto object = read_stream_request(json{{"url", "http://h/api/chat"}, {"stream_id", "stream_1_a"}, {"timeout", 5}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object.value().stream_id, "stream_1_a");
  EXPECT_FALSE(object.value().method);
  // The sixth place holds the stream id here, where a fetch request has its redirect.
  auto array = read_stream_request(json::parse(R"(["http://h/", null, null, "b", null, "s"])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array.value().body, "b");
  EXPECT_EQ(array.value().stream_id, "s");
}

TEST(RelayRecords, ErrorsNameWhatIsWrong) {
  struct Case {
    const char* json;
    bool stream;
    const char* error;  // a part of the error text
  } cases[] = {
      {R"({})", false, "missing field `url`"},
      {R"({"method":"GET"})", false, "missing field `url`"},
      {R"({"url":null})", false, "field `url`: expected a string"},
      {R"({"url":5})", false, "field `url`: expected a string"},
      {R"({"url":"u","method":1})", false, "field `method`"},
      {R"({"url":"u","body":["x"]})", false, "field `body`"},
      {R"({"url":"u","timeout":2.5})", false, "field `timeout`"},
      {R"({"url":"u","timeout":-1})", false, "field `timeout`"},
      {R"({"url":"u","timeout":"100"})", false, "field `timeout`"},
      {R"({"url":"u","timeout":18446744073709551616})", false, "field `timeout`"},
      {R"({"url":"u","headers":{"A":1}})", false, "header `A`"},
      {R"({"url":"u","headers":["A"]})", false, "field `headers`"},
      {R"({"url":"u","redirect":false})", false, "field `redirect`"},
      {R"(["u", null, null, null, null])", false, "invalid length 5, expected struct FetchRequest with 6 elements"},
      {R"(["u", null, null, null, null, null, null])", false,
       "invalid length 7, expected struct FetchRequest with 6 elements"},
      {R"("http://h/")", false, "expected struct FetchRequest"},
      {R"(null)", false, "expected struct FetchRequest"},
      {R"({"url":"u"})", true, "missing field `stream_id`"},
      {R"({"url":"u","stream_id":null})", true, "field `stream_id`: expected a string"},
      {R"(["u", null, null, null, null])", true, "invalid length 5, expected struct StreamRequest with 6 elements"},
      {R"(7)", true, "expected struct StreamRequest"},
  };
  for (const auto& c : cases) {
    // 18446744073709551616 is one more than 64 bits hold, so the parser yields a floating-point
    // number and the row fails like 2.5 does.
    json v = json::parse(c.json);
    // No expected text is part of this word, so a row that is wrongly accepted fails with a
    // readable message.
    std::string error = "(accepted)";
    if (c.stream) {
      if (auto r = read_stream_request(v); !r) error = r.error();
    } else {
      if (auto r = read_fetch_request(v); !r) error = r.error();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " -> " << error;
  }
}
