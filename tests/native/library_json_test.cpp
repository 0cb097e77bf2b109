// The strict readers of the library answer, the cache file and the settings file, and the byte-exact writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/json.h"

namespace sh {
namespace {

// One line that shows everything a library answer was read as.
std::string describe(const LibraryResponse& r) {
  // The parts are joined by bars, so "false|null|[]" reads as: unchanged is false, the version
  // text is null and there are no folders. That is also what {} and [] give, which makes it the
  // line of all defaults.
  std::string out = r.unchanged ? "true|" : "false|";
  out += r.version + "|";
  write_folders_compact(out, r.folders);
  return out;
}

// Two parts only, version and folders. An empty version leaves nothing before the bar, so an empty
// cache shows as "|[]" and stays distinct from the version text null, which shows as "null|[]".
std::string describe(const Cache& c) {
  std::string out = c.version + "|";
  write_folders_compact(out, c.folders);
  return out;
}

// A token that is absent prints "none", an empty one prints "token=". The two must not look alike
// here, because the reader has to keep a null token apart from an empty string.
std::string describe(const Config& c) {
  return c.server + "|" + (c.token ? "token=" + *c.token : "none") + "|" + (c.pinned ? "pinned" : "-") + "|" +
         (c.autostart_initialized ? "initialized" : "-");
}

// An input with the text it must lead to. For the reader tests the expected text is a describe()
// line or a version text. The escape test puts a raw string into document and its JSON form into
// expected.
struct Accepted {
  std::string document;
  std::string expected;
};

// --- library answer --------------------------------------------------------------------------------------

TEST(LibraryReader, AcceptsTheObjectAndArrayFormsWithTheirDefaults) {
  // A snippet given only an id and a name gets empty html and text. The compact writer puts out
  // all four members regardless, so this is how such a snippet looks in the expected lines.
  const std::string empty_snippet = R"({"id":"s","name":"S","html":"","text":""})";
  const std::vector<Accepted> cases = {
      {"{}", "false|null|[]"},
      {"[]", "false|null|[]"},
      {"[true]", "true|null|[]"},
      {" \t\r\n{}\n \r\t", "false|null|[]"},
      {R"([false,"v1",[["f","F"]]])", R"(false|v1|[{"id":"f","name":"F","snippets":[],"subfolders":[]}])"},
      {R"({"folders":[{"id":"f","name":"F","snippets":[{"id":"s","name":"S"}]}]})",
       R"(false|null|[{"id":"f","name":"F","snippets":[)" + empty_snippet + R"(],"subfolders":[]}])"},
      {R"({"folders":[{"id":"f","name":"F","snippets":[["s","S"]]}]})",
       R"(false|null|[{"id":"f","name":"F","snippets":[)" + empty_snippet + R"(],"subfolders":[]}])"},
      // object and array forms mixed in one list, members in any order
      {R"({"folders":[{"subfolders":[["g","G",[["t","T","<b>x</b>","x"]]]],"name":"F","id":"f"},["h","H",[],[]]],
          "unchanged":false})",
       R"(false|null|[{"id":"f","name":"F","snippets":[],"subfolders":[{"id":"g","name":"G","snippets":[)"
       R"({"id":"t","name":"T","html":"<b>x</b>","text":"x"}],"subfolders":[]}]},)"
       R"({"id":"h","name":"H","snippets":[],"subfolders":[]}])"},
      // keys that name no field are skipped with whatever they hold, also when they repeat
      {R"({"extra":{"a":[1,{"b":null}]},"folders":[{"id":"f","name":"F","x":[[],{}],"x":"y","Id":1}],"extra":3})",
       R"(false|null|[{"id":"f","name":"F","snippets":[],"subfolders":[]}])"},
      // keys are compared after their escapes are decoded
      {R"({"folders":[{"\u0069d":"f","na\u006de":"F"}]})",
       R"(false|null|[{"id":"f","name":"F","snippets":[],"subfolders":[]}])"},
      {R"({"folders":[{"id":"\u00e4\ud83d\ude00","name":"a\/b"}]})",
       "false|null|[{\"id\":\"\xC3\xA4\xF0\x9F\x98\x80\",\"name\":\"a/"
       "b\",\"snippets\":[],\"subfolders\":[]}]"},
  };
  for (const auto& c : cases) {
    auto r = read_library_response(c.document);
    // ASSERT stops the test at the first document that is refused, because the next line
    // dereferences the result.
    ASSERT_TRUE(r) << c.document;
    EXPECT_EQ(describe(*r), c.expected) << c.document;
  }
}

TEST(LibraryReader, RejectsWholeDocumentsThatBreakARule) {
  // One broken rule costs the whole document; no partial answer comes back. The strings with a NUL
  // byte carry an explicit length, since a plain C string would end at the NUL: "{}\0x" would
  // shrink to "{}", which is a valid document, and the case would check nothing.
  const std::vector<std::string> cases = {
      // not one value with white space around it
      "",
      " \n",
      "{} x",
      "{},",
      "{}{}",
      "[true] 1",
      "\xEF\xBB\xBF{}",
      "{}\f",
      std::string("{}\0x", 4),  // a NUL byte is no end of the document
      std::string("{}\0", 3),
      std::string("{\"x\":\"a\0b\"}", 10),
      // not strict JSON
      "{/* note */}",
      R"({"folders":[],})",
      R"({"x":[1,]})",
      R"({"x":01})",
      "{\"x\":\"a\tb\"}",
      "{'x':1}",
      R"({"x":NaN})",
      R"({"x":1e400})",
      R"({"x":"\ud800"})",
      R"({"x":"\x"})",
      // bytes that are not UTF-8, in a field and in a skipped value
      "{\"folders\":[{\"id\":\"\xC3\",\"name\":\"F\"}]}",
      "{\"x\":\"\xED\xA0\x80\"}",
      "{\"x\":\"\xC0\xAF\"}",
      // a record of the wrong kind
      "null",
      "\"x\"",
      "42",
      R"([{"id":"f","name":"F"}])",
      // wrong field types; null where no field takes it
      R"({"unchanged":1})",
      R"({"unchanged":null})",
      R"({"folders":null})",
      R"({"folders":{}})",
      R"({"folders":[null]})",
      R"({"folders":["f"]})",
      R"({"folders":[{"id":"f","name":null}]})",
      R"({"folders":[{"id":1,"name":"F"}]})",
      R"({"folders":[{"id":"f","name":"F","snippets":null}]})",
      R"({"folders":[{"id":"f","name":"F","subfolders":{}}]})",
      R"({"folders":[{"id":"f","name":"F","snippets":[{"id":"s","name":"S","html":null}]}]})",
      // a field given twice, even with an equal value
      R"({"unchanged":true,"unchanged":true})",
      R"({"version":1,"version":1})",
      R"({"folders":[{"id":"f","id":"f","name":"F"}]})",
      R"({"folders":[],"folders":[]})",
      // required fields missing; case matters
      R"({"folders":[{"id":"f"}]})",
      R"({"folders":[{"ID":"f","Name":"F"}]})",
      R"({"folders":[["f"]]})",
      R"({"folders":[{"id":"f","name":"F","snippets":[["s"]]}]})",
      // an element beyond the last field
      R"({"folders":[{"id":"f","name":"F","snippets":[["s","S","","",""]]}]})",
      R"({"folders":[["f","F",[],[],1]]})",
      R"([false,null,[],1])",
  };
  // EXPECT rather than ASSERT, so that one run lists every document that was wrongly accepted.
  for (const auto& document : cases) EXPECT_FALSE(read_library_response(document)) << document;
}

// A chain of `levels` folders, each holding one snippet and the next folder.
Folder folder_chain(int levels) {
  Folder root{"f1", "F1", {Snippet{"s1", "S1", "", ""}}, {}};
  Folder* f = &root;
  // f always points at the last folder of its parent's list. Each list gets exactly one element
  // and is not touched again after f has moved into it, so no reallocation can leave the pointer
  // dangling.
  for (int i = 2; i <= levels; ++i) {
    f->subfolders.push_back(Folder{"f" + std::to_string(i), "F", {Snippet{"s", "S", "", ""}}, {}});
    f = &f->subfolders.back();
  }
  return root;
}

// The folder limit follows from the limit of 127 nesting levels. The document's object is level 1
// and the folders array level 2, folder n is an object at level 2n + 1, its arrays are at 2n + 2
// and a snippet in them at 2n + 3. For n = 62 the snippet sits at 127 and just fits; for n = 63
// the folder itself is at 127 and its arrays would be at 128.
TEST(LibraryReader, ReadsSixtyTwoFolderLevelsButNotSixtyThree) {
  for (int levels : {62, 63}) {
    std::string body = R"({"folders":)";
    write_folders_compact(body, {folder_chain(levels)});
    body += "}";
    EXPECT_EQ(read_library_response(body).has_value(), levels == 62) << levels;

    // The cache file wraps its folders in one object just as the answer does, so the same 62
    // levels hold for it. The limit shows when the file is read back, so a deeper library would be
    // written but not loaded again.
    Cache cache{"v", {folder_chain(levels)}};
    auto back = read_cache(write_cache_file(cache));
    EXPECT_EQ(back.has_value(), levels == 62) << levels;
    // At 63 levels there is nothing to compare. Where the reading succeeds, the whole tree has to
    // be equal, not just present.
    if (back) {
      EXPECT_EQ(*back, cache);
    }
  }
}

TEST(LibraryReader, NestingIsLimitedTo127LevelsAlsoInsideSkippedValues) {
  // With levels = 127 this gives one object around 126 arrays. The key x names no field, so the
  // brackets are counted while the value is being skipped and not while a record is being read.
  auto nested = [](int levels) {
    // the document's object is the first level, the skipped arrays the rest
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_library_response(nested(127)));
  EXPECT_FALSE(read_library_response(nested(128)));
  // Far beyond the limit, so that a reader which descended first and checked the depth later could
  // run out of stack here instead of returning an error.
  EXPECT_FALSE(read_library_response(nested(100000)));
}

// --- version text ----------------------------------------------------------------------------------------

TEST(LibraryReader, TurnsTheVersionIntoItsText) {
  // A string gives its decoded contents, so 42 and "42" lead to the same text; any other value
  // gives compact JSON. Integers keep their digits while they fit 64 bits, signed or unsigned:
  // 18446744073709551615 does, one more becomes a floating-point number. Those print in the
  // shortest form that reads back equal, plain from 0.00001 up to below 1e16 and with an exponent
  // outside that. In objects the keys are sorted by their bytes and the last of two equal keys
  // wins, although a repeated field of the answer itself is an error.
  const std::vector<Accepted> cases = {
      {"42", "42"},
      {R"("42")", "42"},
      {R"("a\"b\u00e4\n")", "a\"b\xC3\xA4\n"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1.0", "1.0"},
      {"1.5", "1.5"},
      {"-2.5", "-2.5"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"1e2", "100.0"},
      {"123.456e1", "1234.56"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1e15", "1000000000000000.0"},
      {"9007199254740992.0", "9007199254740992.0"},
      {"1234567890123456.7", "1234567890123456.8"},
      {"1e16", "1e+16"},
      {"1.2345678901234567e19", "1.2345678901234567e+19"},
      {"0.0001", "0.0001"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1.5e-7", "1.5e-7"},
      {"1.5e300", "1.5e+300"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"([1, "x\n", null, {"b": 1, "a": [true]}, 2.50])", R"([1,"x\n",null,{"a":[true],"b":1},2.5])"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {"{\"\xC3\xA9\":1,\"z\":2,\"A\":3}", "{\"A\":3,\"z\":2,\"\xC3\xA9\":1}"},
      {R"(["\u001f/\u007f\u00e4"])", "[\"\\u001f/\x7F\xC3\xA4\"]"},
  };
  for (const auto& c : cases) {
    auto r = read_library_response(R"({"version":)" + c.document + "}");
    ASSERT_TRUE(r) << c.document;
    EXPECT_EQ(r->version, c.expected) << c.document;
  }
  // A missing version and an explicit null both end up as the text null, so the two can't be told
  // apart afterwards.
  EXPECT_EQ(read_library_response(R"({"unchanged":true})")->version, "null");
}

// --- cache file ------------------------------------------------------------------------------------------

TEST(CacheReader, NeedsBothKeysWithTheirTypes) {
  // The version has to be a string here, unlike in the library answer, where any JSON value is
  // turned into text. So ["null",[]] is accepted because its first element is the string, not the
  // JSON null.
  const std::vector<Accepted> accepted = {
      {R"({"version":"7","folders":[]})", "7|[]"},
      {R"(["null",[]])", "null|[]"},
      {"{\n  \"version\": \"\",\n  \"folders\": []\n}\n", "|[]"},
      {R"({"folders":[{"id":"f","name":"F"}],"note":{"a":[]},"version":"v"})",
       R"(v|[{"id":"f","name":"F","snippets":[],"subfolders":[]}])"},
  };
  for (const auto& c : accepted) {
    auto r = read_cache(c.document);
    ASSERT_TRUE(r) << c.document;
    EXPECT_EQ(describe(*r), c.expected) << c.document;
  }
  // Neither key has a default: leaving out the version or the folders makes the file unreadable
  // instead of giving an empty cache. The array form needs exactly two elements for the same
  // reason.
  const std::vector<std::string> rejected = {
      R"({"version":"7"})",
      R"({"folders":[]})",
      R"({"version":7,"folders":[]})",
      R"({"version":null,"folders":[]})",
      R"(["7"])",
      R"(["7",[],1])",
      R"({"version":"7","folders":[]}x)",
      "",
      R"({"version":"7","version":"7","folders":[]})",
  };
  for (const auto& document : rejected) EXPECT_FALSE(read_cache(document)) << document;
}

// --- settings file ---------------------------------------------------------------------------------------

TEST(ConfigReader, ReadsTheObjectAndArrayForms) {
  // The array form goes by position: server, token, pinned, autostart_initialized. Trailing flags
  // may be left out, and null stands for no token, so ["s",null,false,true] sets only the server
  // and the last flag. The server text is kept as it is, including the spaces in " s/ ".
  const std::vector<Accepted> accepted = {
      {R"({"server":"https://a.test"})", "https://a.test|none|-|-"},
      {R"({"server":" s/ ","token":"t","pinned":true,"autostart_initialized":true})",
       " s/ |token=t|pinned|initialized"},
      {R"({"server":"s","token":null})", "s|none|-|-"},
      {R"({"server":"s","token":""})", "s|token=|-|-"},
      {R"({"autostart_initialized":true,"other":{"a":[1,{}]},"server":"s","other":[]})",
       "s|none|-|initialized"},
      {R"(["s",null])", "s|none|-|-"},
      {R"(["s","t",true])", "s|token=t|pinned|-"},
      {R"(["s",null,false,true])", "s|none|-|initialized"},
      {"\n {\"server\":\"s\"} \n", "s|none|-|-"},
  };
  for (const auto& c : accepted) {
    auto r = read_config(c.document);
    ASSERT_TRUE(r) << c.document;
    EXPECT_EQ(describe(*r), c.expected) << c.document;
  }
  // Only the token takes null; for the server and the flags it is a wrong type. The array ["s"] is
  // refused although the object form may leave the token out, since in the array its place has to
  // be filled.
  const std::vector<std::string> rejected = {
      "",
      "  \n",
      R"({"server":"s"}x)",
      R"({"server":"s","pinned":"true"})",
      R"({"server":"s","token":5})",
      R"({"server":"s","pinned":true,"pinned":true})",
      R"({"pinned":true})",
      R"({"server":null})",
      R"({"server":"s","pinned":null})",
      R"(["s"])",
      R"(["s",null,true,true,true])",
      R"("s")",
      R"({"server":"s","autostart_initialized":1})",
  };
  for (const auto& document : rejected) EXPECT_FALSE(read_config(document)) << document;
}

// --- writers ---------------------------------------------------------------------------------------------

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::vector<Accepted> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"\nnow", R"("say \"hi\"\nnow")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7F \xC3\xA4 \xE2\x80\xA6", "\"/ \x7F \xC3\xA4 \xE2\x80\xA6\""},
  };
  for (const auto& c : cases) {
    // The x that is already there must survive: the writer appends to its output and does not
    // replace it.
    std::string out = "x";
    write_json_string(out, c.document);
    EXPECT_EQ(out, "x" + c.expected);
  }
}

// Chosen to touch the awkward cases at once: quotes and a line break in a name, a non-ASCII
// letter, an empty name, a control character, a nested folder and empty lists. The compact
// writer's test and the round trip both use it.
const std::vector<Folder> kTree = {
    Folder{"f1",
           "Briefe \"A\"\n",
           {Snippet{"s1", "Gru\xC3\x9F", "<b>Hallo</b>", "Hallo"}, Snippet{"s2", "", "", "\x1f"}},
           {Folder{"f2", "Leer", {}, {}}}},
    Folder{"f3", "Zwei", {}, {}},
};

TEST(JsonWriter, WritesTheCompactFormWithoutWhiteSpace) {
  std::string out;
  write_folders_compact(out, {});
  EXPECT_EQ(out, "[]");
  // The writers append, so without this the brackets of the empty list would stay in front of the
  // tree.
  out.clear();
  write_folders_compact(out, kTree);
  EXPECT_EQ(out,
            R"([{"id":"f1","name":"Briefe \"A\"\n","snippets":[{"id":"s1","name":"Gru)"
            "\xC3\x9F"
            R"(","html":"<b>Hallo</b>","text":"Hallo"},{"id":"s2","name":"","html":"","text":"\u001f"}],)"
            R"("subfolders":[{"id":"f2","name":"Leer","snippets":[],"subfolders":[]}]},)"
            R"({"id":"f3","name":"Zwei","snippets":[],"subfolders":[]}])");
}

// The level is that of the line on which the list opens, two spaces each. At level 1 the closing
// bracket gets 2 spaces, a folder's braces 4 and its members 6. The first line gets no indent,
// because the caller has already written the key before it.
TEST(JsonWriter, WritesThePrettyFormAtTheGivenLevel) {
  std::string out;
  // An empty list stays on one line, so the level has no effect on it.
  write_folders_pretty(out, {}, 3);
  EXPECT_EQ(out, "[]");
  out.clear();
  write_folders_pretty(out, {Folder{"f", "F", {Snippet{"s", "S", "h", "t"}}, {}}}, 1);
  EXPECT_EQ(out,
            "[\n"
            "    {\n"
            "      \"id\": \"f\",\n"
            "      \"name\": \"F\",\n"
            "      \"snippets\": [\n"
            "        {\n"
            "          \"id\": \"s\",\n"
            "          \"name\": \"S\",\n"
            "          \"html\": \"h\",\n"
            "          \"text\": \"t\"\n"
            "        }\n"
            "      ],\n"
            "      \"subfolders\": []\n"
            "    }\n"
            "  ]");
}

// The folders list is written at level 1, below the key of the outer object. The text ends with
// the closing brace and no line break, and a default cache still has both keys, as the reader
// demands.
TEST(JsonWriter, WritesTheCacheFile) {
  EXPECT_EQ(write_cache_file(Cache{}), "{\n  \"version\": \"\",\n  \"folders\": []\n}");
  EXPECT_EQ(write_cache_file(Cache{"7", {Folder{"a", "A", {}, {Folder{"b", "B", {}, {}}}}}}),
            "{\n"
            "  \"version\": \"7\",\n"
            "  \"folders\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"A\",\n"
            "      \"snippets\": [],\n"
            "      \"subfolders\": [\n"
            "        {\n"
            "          \"id\": \"b\",\n"
            "          \"name\": \"B\",\n"
            "          \"snippets\": [],\n"
            "          \"subfolders\": []\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, WritesTheSettingsFileInFiveLinesWithoutTheToken) {
  // The token is set on purpose: it must not turn up in the text. The quotes in the server show
  // that its value is escaped like any other string.
  Config config{"https://a.test/\"x\"", "secret-token", true, false};
  EXPECT_EQ(write_config_file(config),
            "{\n"
            "  \"server\": \"https://a.test/\\\"x\\\"\",\n"
            "  \"pinned\": true,\n"
            "  \"autostart_initialized\": false\n"
            "}");
  // Both flags are turned round compared with the case above, so that fixed values or swapped
  // members would be noticed.
  EXPECT_EQ(write_config_file(Config{"s", std::nullopt, false, true}),
            "{\n  \"server\": \"s\",\n  \"pinned\": false,\n  \"autostart_initialized\": true\n}");
}

TEST(JsonWriter, WhatIsWrittenReadsBackUnchanged) {
  // The line break in the version has to pass through escaping and decoding without a change.
  auto back = read_cache(write_cache_file(Cache{"v\n1", kTree}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Cache{"v\n1", kTree}));

  // The writer gives only the folders, so the answer around them is put together by hand.
  std::string body = R"({"unchanged":false,"version":"v","folders":)";
  write_folders_compact(body, kTree);
  body += "}";
  auto answer = read_library_response(body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->folders, kTree);

  // The config has no token because the settings file leaves it out; with one, what is read back
  // could not be equal.
  Config config{"https://\xC3\xA4.test", std::nullopt, true, true};
  EXPECT_EQ(read_config(write_config_file(config)), config);
}

}  // namespace
}  // namespace sh
