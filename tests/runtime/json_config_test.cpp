#include "runtime/json_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace runtime {
namespace {

// A fresh directory per test, removed with its files afterwards.
class JsonConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "jsonconfig.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir_;
};

std::string StreamText(const rtl::MemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

TEST_F(JsonConfigTest, LoadFromString) {
  struct Case {
    const char* name;
    std::string text;
    enum { kLoads, kConfigError, kParserError } outcome;
  };
  const Case cases[] = {
      {"empty object", "{}", Case::kLoads},
      {"object with members", R"({"a": 1, "b": {"c": "x"}})", Case::kLoads},
      {"array", "[]", Case::kConfigError},
      {"number", "5", Case::kConfigError},
      {"not JSON", "{a:", Case::kParserError},
      {"empty text", "", Case::kParserError},
      {"invalid UTF-8 in a string", "{\"a\": \"\xC3\x28\"}", Case::kParserError},
      {"nested one level too deep",
       "{\"a\":" + std::string(kJSONMaxDepth, '[') + std::string(kJSONMaxDepth, ']') + "}", Case::kParserError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJSONConfigEx config;
    config.LoadFromString(R"({"old": true})");
    switch (c.outcome) {
      case Case::kLoads:
        config.LoadFromString(c.text);
        EXPECT_EQ(config.Root(), TJSONData::parse(c.text));
        EXPECT_FALSE(config.Modified());
        break;
      case Case::kConfigError:
        EXPECT_THROW(config.LoadFromString(c.text), EJSONConfigError);
        EXPECT_EQ(config.Root(), TJSONData::parse(R"({"old": true})")) << "the old document stays";
        break;
      case Case::kParserError:
        EXPECT_THROW(config.LoadFromString(c.text), EJSONParser);
        EXPECT_EQ(config.Root(), TJSONData::parse(R"({"old": true})")) << "the old document stays";
        break;
    }
  }
}

TEST_F(JsonConfigTest, NestingUpToTheLimitLoads) {
  const std::string text =
      "{\"a\":" + std::string(kJSONMaxDepth - 1, '[') + std::string(kJSONMaxDepth - 1, ']') + "}";
  TJSONConfigEx config;
  EXPECT_NO_THROW(config.LoadFromString(text));
}

TEST_F(JsonConfigTest, PathsRelativeToTheCurrentKeyOrAbsolute) {
  TJSONConfigEx config;
  config.SetValue("/server/port", 8080);
  config.SetValue("/server/name", "main");
  config.SetValue("top", true);
  EXPECT_TRUE(config.Modified());

  config.OpenKey("/server", false);
  EXPECT_EQ(config.GetValue("port", 0), 8080);
  EXPECT_EQ(config.GetValue("name", ""), "main");
  EXPECT_EQ(config.GetValue("/top", false), true);
  EXPECT_EQ(config.GetValue("top", false), false) << "relative to /server";
  config.SetValue("limits/max", 2.5);
  EXPECT_EQ(config.GetValue("/server/limits/max", 0.0), 2.5);

  EXPECT_EQ(config.GetValue("port", "text"), "text") << "another kind gives the default";
  EXPECT_EQ(config.GetValue("missing/port", 7), 7);
  EXPECT_THROW(config.OpenKey("missing", false), EJSONConfigError);
  EXPECT_THROW(config.SetValue("port/deeper", 1), EJSONConfigError) << "port is not an object";
  EXPECT_THROW(config.SetValue("limits/", 1), EJSONConfigError) << "no value name";
  EXPECT_THROW(config.SetValue("bad", std::string("\xFF")), rtl::EConvertError);

  config.ResetKey();
  EXPECT_EQ(config.GetValue("server/port", 0), 8080);
  EXPECT_EQ(config.Root().dump(), R"({"server":{"port":8080,"name":"main","limits":{"max":2.5}},"top":true})")
      << "member order is kept";
}

TEST_F(JsonConfigTest, FindArrayObject) {
  TJSONConfigEx config;
  config.LoadFromString(R"({
    "items": [
      {"id": "1", "kind": "a"},
      {"kind": "b"},
      {"id": 5, "kind": "b"},
      {"id": "5", "kind": "c", "flag": true}
    ],
    "empty": [],
    "object": {"id": "1"},
    "number": 3,
    "mixed": [{"id": "x"}, 7],
    "sub": {"items": [{"id": "inner"}]}
  })");
  struct Case {
    const char* name;
    const char* array;
    std::vector<std::string> keys;
    std::vector<std::string> values;
    const char* expected;  // the element's JSON text, or null for no match
  };
  const Case cases[] = {
      {"first of one key", "items", {"id"}, {"1"}, R"({"id":"1","kind":"a"})"},
      {"number matches its text; missing member skips", "items", {"id"}, {"5"}, R"({"id":5,"kind":"b"})"},
      {"all keys must match", "items", {"id", "kind"}, {"5", "c"}, R"({"id":"5","kind":"c","flag":true})"},
      {"boolean as text", "items", {"flag"}, {"true"}, R"({"id":"5","kind":"c","flag":true})"},
      {"no keys: first element", "items", {}, {}, R"({"id":"1","kind":"a"})"},
      {"byte for byte", "items", {"kind"}, {"A"}, nullptr},
      {"no match", "items", {"id"}, {"9"}, nullptr},
      {"empty array", "empty", {}, {}, nullptr},
      {"member is an object", "object", {"id"}, {"1"}, nullptr},
      {"member is a number", "number", {}, {}, nullptr},
      {"missing member", "nothing", {}, {}, nullptr},
      {"a path is not a name", "sub/items", {}, {}, nullptr},
      {"match before a non-object element", "mixed", {"id"}, {"x"}, R"({"id":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TJSONData* found = config.FindArrayObject(c.array, c.keys, c.values);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->dump(), c.expected);
    }
  }
}

TEST_F(JsonConfigTest, FindArrayObjectErrorsAndRoots) {
  TJSONConfigEx config;
  config.LoadFromString(R"({"mixed": [{"id": "x"}, 7], "sub": {"items": [{"id": "inner"}]}})");
  EXPECT_THROW(config.FindArrayObject("mixed", {"id"}, {"y"}), rtl::EInvalidCast);
  EXPECT_THROW(config.FindArrayObject("mixed", {"id"}, {}), EJSONConfigError);
  EXPECT_THROW(config.FindArrayObject("mixed", {}, {"x"}), EJSONConfigError);

  // The search starts at the given object, or at the root, never at the
  // current key.
  config.OpenKey("sub", false);
  EXPECT_EQ(config.FindArrayObject("items", {}, {}), nullptr);
  const TJSONData* inner = config.FindArrayObject("items", {"id"}, {"inner"}, &config.Root()["sub"]);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner, &config.Root()["sub"]["items"][0]) << "the element itself, not a copy";
}

TEST_F(JsonConfigTest, SaveThenLoadGivesAnEqualDocument) {
  const char* text = R"({"z": 1, "a": [1, 2.5, "x", null, true], "m": {"k": "Ключ \"quoted\""}})";
  struct Case {
    const char* name;
    bool formatted;
    bool tabs;
  };
  for (const Case& c : {Case{"formatted", true, false}, Case{"tabs", true, true}, Case{"compact", false, false}}) {
    SCOPED_TRACE(c.name);
    TJSONConfigEx config;
    config.LoadFromString(text);
    config.SetFormatted(c.formatted);
    config.SetFormatUseTabChar(c.tabs);
    const std::string path = Path("saved.json");
    config.SaveToFile(path);
    EXPECT_FALSE(config.Modified()) << "the flag is left as it was";

    TJSONConfigEx loaded;
    loaded.LoadFromString(ReadFile(path));
    EXPECT_EQ(loaded.Root(), config.Root());
    EXPECT_EQ(loaded.Root().begin().key(), "z") << "member order is kept";
    EXPECT_EQ(ReadFile(path).find('\t') != std::string::npos, c.tabs);
    EXPECT_EQ(ReadFile(path).find('\n') != std::string::npos, c.formatted);

    rtl::MemoryStream stream;
    loaded.SetValue("added", 1);
    loaded.SaveToStream(stream);
    TJSONConfigEx again;
    again.LoadFromString(StreamText(stream));
    EXPECT_EQ(again.Root(), loaded.Root());
  }
}

TEST_F(JsonConfigTest, SaveToFileReplacesTheOldFileAndKeepsItsMode) {
  const std::string path = Path("config.json");
  WriteFile(path, "old content that is longer than the new one ..................");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  TJSONConfigEx config;
  config.SetValue("a", 1);
  config.SaveToFile(path);
  EXPECT_EQ(TJSONData::parse(ReadFile(path)), TJSONData::parse(R"({"a":1})"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(config.Modified());
}

TEST_F(JsonConfigTest, SaveToFileThatCannotBeCreatedRaisesAndLeavesNothing) {
  TJSONConfigEx config;
  config.SetValue("a", 1);
  EXPECT_THROW(config.SaveToFile(Path("no/such/dir/config.json")), rtl::EFCreateError);
  EXPECT_THROW(config.SaveToFile(dir_), rtl::EFCreateError) << "a directory cannot be replaced";
}

TEST_F(JsonConfigTest, SaveToStream) {
  TJSONConfigEx config;
  config.LoadFromString(R"({"a": 1})");

  rtl::MemoryStream untouched(std::vector<std::uint8_t>{'x', 'y', 'z'});
  untouched.SetPosition(2);
  config.SaveToStream(untouched);
  EXPECT_EQ(StreamText(untouched), "xyz") << "not modified: nothing written";

  config.SetValue("b", 2);
  const std::string longer(500, 'q');
  rtl::MemoryStream stream(std::vector<std::uint8_t>(longer.begin(), longer.end()));
  stream.SetPosition(300);
  config.SaveToStream(stream);
  EXPECT_EQ(TJSONData::parse(StreamText(stream)), TJSONData::parse(R"({"a":1,"b":2})"))
      << "emptied and written from position 0";
  EXPECT_TRUE(config.Modified());
}

TEST_F(JsonConfigTest, DestructorNeverWritesBack) {
  const std::string path = Path("kept.json");
  WriteFile(path, R"({"a": 1})");
  {
    TJSONConfigEx config;
    config.SetFileName(path);
    EXPECT_EQ(config.GetValue("a", 0), 1);
    config.SetValue("a", 2);
    ASSERT_TRUE(config.Modified());
  }
  EXPECT_EQ(ReadFile(path), R"({"a": 1})");
}

TEST_F(JsonConfigTest, BaseDestructorWritesBackAndSwallowsFailures) {
  const std::string path = Path("base.json");
  {
    TJSONConfig config;
    config.SetFileName(path);
    config.SetValue("a", 2);
  }
  EXPECT_EQ(TJSONData::parse(ReadFile(path)), TJSONData::parse(R"({"a":2})"));

  const std::string blocked = Path("blocked/base.json");
  ASSERT_EQ(::mkdir(Path("blocked").c_str(), 0700), 0);
  {
    TJSONConfig config;
    config.SetFileName(blocked);
    config.SetValue("a", 3);
    ASSERT_EQ(::rmdir(Path("blocked").c_str()), 0);
  }  // the write fails inside the destructor and must not escape
  SUCCEED();
}

TEST_F(JsonConfigTest, SetFileNameLoadsOrStartsEmpty) {
  const std::string path = Path("in.json");
  WriteFile(path, "[1]");
  TJSONConfigEx config;
  config.SetFileName(Path("absent.json"));
  EXPECT_EQ(config.Root(), TJSONData::object());
  EXPECT_THROW(config.SetFileName(path), EJSONConfigError);
  EXPECT_EQ(config.FileName(), Path("absent.json"));
}

}  // namespace
}  // namespace runtime
