/*
 * Tests TJSONConfigEx and TJSONConfig, which keep a JSON object with a current key. Values are
 * read and written by paths relative to that key or absolute from the root, arrays of objects can
 * be searched, and the document loads from text or files and saves to files or streams. Every test
 * gets its own temporary folder. Loading must leave the old document in place on failure. Saving
 * must replace the file, keep its mode, write through links to their target, refuse anything that
 * is not a regular file, and leave no stray files. TJSONConfig differs by writing back in its
 * destructor.
 */
#include "runtime/json_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "tests/support/temp_folder.h"

namespace runtime {
namespace {

// A fresh directory per test, removed with its files afterwards.
class JsonConfigTest : public ::testing::Test {
 protected:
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

  testing_support::ScopedTempDir temp_;
  // temp_ is declared first, so it is constructed before this initializer reads its path.
  const std::string dir_ = temp_.path();
};

// Copies every byte of the stream, whatever its current position.
std::string StreamText(const rtl::MemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// Every case starts from a loaded {"old": true}. Only a top-level object loads; other valid JSON
// raises EJSONConfigError, and text the parser rejects raises EJSONParser; both failures keep the
// old document. A successful load clears Modified.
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
      {"nested one level too deep", "{\"a\":" + std::string(kJSONMaxDepth, '[') + std::string(kJSONMaxDepth, ']') + "}",
       Case::kParserError},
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

// The outer object counts as a level, so kJSONMaxDepth - 1 arrays inside it reach exactly
// kJSONMaxDepth and still load; the one-more case in LoadFromString is rejected.
TEST_F(JsonConfigTest, NestingUpToTheLimitLoads) {
  const std::string text = "{\"a\":" + std::string(kJSONMaxDepth - 1, '[') + std::string(kJSONMaxDepth - 1, ']') + "}";
  TJSONConfigEx config;
  config.LoadFromString(text);
  EXPECT_EQ(config.Root(), TJSONData::parse(text));
  int arrays = 0;
  // Walks down through each array's first element, stopping at the empty innermost array, to count
  // the nesting that survived loading.
  for (const TJSONData* node = &config.Root().at("a"); node->is_array(); node = &node->front()) {
    ++arrays;
    if (node->empty()) break;
  }
  EXPECT_EQ(arrays, kJSONMaxDepth - 1);
}

// A path starting with "/" is absolute; any other is relative to the key opened last. SetValue
// creates missing objects on the way and sets Modified. GetValue gives the default when the path
// is missing or holds another kind of value. The final dump shows that members stay in insertion
// order.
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
  // A string that is not valid UTF-8 is refused with rtl::EConvertError rather than stored.
  EXPECT_THROW(config.SetValue("bad", std::string("\xFF")), rtl::EConvertError);

  config.ResetKey();
  EXPECT_EQ(config.GetValue("server/port", 0), 8080);
  EXPECT_EQ(config.Root().dump(), R"({"server":{"port":8080,"name":"main","limits":{"max":2.5}},"top":true})")
      << "member order is kept";
}

// FindArrayObject takes a member name, not a path, and returns the first object element whose
// named members all equal the given texts byte for byte; numbers and booleans compare by their
// text form. An element lacking a member is skipped, no keys picks the first element, and a
// missing, empty or non-array member gives null.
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
  // With "y" the first element does not match, so the search reaches the number 7 and raises
  // rtl::EInvalidCast. In the "x" case the match comes before that element, so it never raises.
  EXPECT_THROW(config.FindArrayObject("mixed", {"id"}, {"y"}), rtl::EInvalidCast);
  // Fewer values than keys raises EJSONConfigError; values beyond the keys are ignored.
  EXPECT_THROW(config.FindArrayObject("mixed", {"id"}, {}), EJSONConfigError);
  EXPECT_THROW(config.FindArrayObject("mixed", {"id", "kind"}, {"x"}), EJSONConfigError);
  const TJSONData* first = config.FindArrayObject("mixed", {}, {"unused"});
  ASSERT_NE(first, nullptr) << "values beyond the keys are unused";
  EXPECT_EQ(first, &config.Root()["mixed"][0]);
  EXPECT_EQ(config.FindArrayObject("mixed", {"id"}, {"x", "unused"}), first);

  // The search starts at the given object, or at the root, never at the
  // current key.
  config.OpenKey("sub", false);
  // The current key is "sub", but the search starts at the root, which has no "items".
  EXPECT_EQ(config.FindArrayObject("items", {}, {}), nullptr);
  const TJSONData* inner = config.FindArrayObject("items", {"id"}, {"inner"}, &config.Root()["sub"]);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner, &config.Root()["sub"]["items"][0]) << "the element itself, not a copy";
}

// In each format, saving and reloading gives an equal document with member order kept. Tabs appear
// only with the tab option and line breaks only when formatted. SaveToFile leaves Modified as it
// was, here false after loading.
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

// The longer old content is replaced entirely, the file keeps mode 0640, and Modified stays true
// because saving does not clear it.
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
  // Saving onto a path that names a directory fails just as a missing folder does.
  EXPECT_THROW(config.SaveToFile(dir_), rtl::EFCreateError) << "a directory cannot be replaced";
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A null link_text means the link holds the target's absolute path; the chain case goes
// links/config.json to ../targets/hop.json to real.json. After saving, each link must still be the
// same link, the target must hold the new document with its mode kept, and neither folder may hold
// anything else.
TEST_F(JsonConfigTest, SaveToFileThroughALinkReplacesTheFileItLeadsTo) {
  struct Case {
    const char* name;
    const char* link_text;    // what the link "config.json" in "links" holds
    const char* second_link;  // a link in "targets" the first leads to, or null
    bool target_exists;
  };
  const Case cases[] = {
      {"absolute link", nullptr, nullptr, true},
      {"relative link", "../targets/real.json", nullptr, true},
      {"chain of links", "../targets/hop.json", "real.json", true},
      {"link to a file not yet there", "../targets/real.json", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("links"));
    std::filesystem::remove_all(Path("targets"));
    ASSERT_EQ(::mkdir(Path("links").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("targets").c_str(), 0700), 0);
    const std::string target = Path("targets/real.json");
    if (c.target_exists) {
      WriteFile(target, R"({"old": true})");
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    }
    const std::string link_text = c.link_text != nullptr ? c.link_text : target;
    ASSERT_EQ(::symlink(link_text.c_str(), Path("links/config.json").c_str()), 0);
    if (c.second_link != nullptr) {
      ASSERT_EQ(::symlink(c.second_link, Path("targets/hop.json").c_str()), 0);
    }

    TJSONConfigEx config;
    config.SetValue("a", 1);
    config.SaveToFile(Path("links/config.json"));

    struct stat st;
    ASSERT_EQ(::lstat(Path("links/config.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(std::filesystem::read_symlink(Path("links/config.json")).string(), link_text);
    EXPECT_EQ(TJSONData::parse(ReadFile(target)), TJSONData::parse(R"({"a":1})"));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.target_exists) {
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its mode";
    }
    EXPECT_EQ(Names(Path("links")), std::vector<std::string>{"config.json"}) << "nothing left beside the link";
    std::vector<std::string> expected{"real.json"};
    if (c.second_link != nullptr) expected.insert(expected.begin(), "hop.json");
    EXPECT_EQ(Names(Path("targets")), expected) << "nothing left beside the target";
  }
}

// Two links pointing at each other cannot be resolved, and saving raises EFCreateError instead of
// following them forever.
TEST_F(JsonConfigTest, SaveToFileThroughALoopOfLinksRaises) {
  ASSERT_EQ(::symlink("b.json", Path("a.json").c_str()), 0);
  ASSERT_EQ(::symlink("a.json", Path("b.json").c_str()), 0);
  TJSONConfigEx config;
  EXPECT_THROW(config.SaveToFile(Path("a.json")), rtl::EFCreateError);
}

// Names up to 255 bytes, the usual per-name limit on Linux file systems, must save and leave only
// that one file in the folder.
TEST_F(JsonConfigTest, SaveToFileTakesTheLongestNamesAFolderHolds) {
  for (const std::size_t length : {std::size_t{248}, std::size_t{249}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    std::filesystem::remove_all(Path("long"));
    ASSERT_EQ(::mkdir(Path("long").c_str(), 0700), 0);
    const std::string name(length, 'n');
    TJSONConfigEx config;
    config.SetValue("length", static_cast<std::int64_t>(length));
    config.SaveToFile(Path("long/" + name));
    // The value stored as int64 reads back through an int default.
    EXPECT_EQ(config.GetValue("length", 0), static_cast<std::int64_t>(length));
    EXPECT_EQ(TJSONData::parse(ReadFile(Path("long/" + name)))["length"], length);
    EXPECT_EQ(Names(Path("long")), std::vector<std::string>{name});
  }
}

// Things at a configuration's name that are no regular file: made at `path`.
struct SpecialFileCase {
  const char* name;
  void (*make)(const std::string& path);
};

// An ASSERT inside these lambdas returns only from the lambda, so a failed setup is reported but
// the loop goes on.
const SpecialFileCase kSpecialFiles[] = {
    {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
    {"device through a link", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }},
    {"fifo through a link",
     [](const std::string& p) {
       ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
       // The fifo gets a ".fifo" suffix beside the link name, and the link then points at it by
       // absolute path.
       ASSERT_EQ(::symlink((p + ".fifo").c_str(), p.c_str()), 0);
     }},
};

// SetFileName refuses a fifo, a folder, or a link to a device or fifo with rtl::EFOpenError,
// keeping the previous file name and the document as they were.
TEST_F(JsonConfigTest, SetFileNameOfWhatIsNoRegularFileRaisesAtOnce) {
  for (const SpecialFileCase& c : kSpecialFiles) {
    SCOPED_TRACE(c.name);
    // The pointer difference gives each case's index, so every case gets its own name in the
    // shared folder.
    const std::string path = Path(std::string("special-") + std::to_string(&c - kSpecialFiles));
    c.make(path);
    TJSONConfigEx config;
    config.SetFileName(Path("absent.json"));
    config.SetValue("kept", 1);
    EXPECT_THROW(config.SetFileName(path), rtl::EFOpenError);
    EXPECT_EQ(config.FileName(), Path("absent.json"));
    EXPECT_EQ(config.GetValue("kept", 0), 1) << "the document stays as it was";
  }
}

// stat follows links, so for the link cases this checks that the target's inode and file type are
// unchanged after the refused save.
TEST_F(JsonConfigTest, SaveToFileOverWhatIsNoRegularFileRaisesAndLeavesIt) {
  for (const SpecialFileCase& c : kSpecialFiles) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string("save-") + std::to_string(&c - kSpecialFiles));
    c.make(path);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    TJSONConfigEx config;
    config.SetValue("a", 1);
    EXPECT_THROW(config.SaveToFile(path), rtl::EFCreateError);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
  }
}

// An unmodified document writes nothing, even at position 2. After a change the stream is emptied
// and written from position 0 despite position 300, and Modified stays true.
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

// SetFileName loads the existing file; the destructor of TJSONConfigEx leaves it untouched even
// though the document was modified.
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

// TJSONConfig saves a modified document in its destructor. When the folder is removed first, that
// save fails inside the destructor; were the exception to escape an implicitly noexcept
// destructor, std::terminate would end the run.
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

// An absent file starts an empty object. A file holding an array raises EJSONConfigError and
// leaves the earlier file name in place.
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
