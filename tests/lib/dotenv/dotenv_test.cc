#include "lib/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace skyvane::dotenv {
namespace {

TEST(DotenvParseTest, ReadsTheCommonForms) {
  const auto entries = Parse(
      "\xEF\xBB\xBF# comment\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED  =  padded value  \n"
      "export EXPORTED=1\n"
      "TRAILING=abc # a comment\n"
      "HASH=a#b\n"
      "EMPTY=\n"
      "SINGLE='it $is #literal \\n'\n"
      "DOUBLE=\"tab\\there \\\"quoted\\\" \\\\ \\$HOME\" # comment\n"
      "MULTI=\"line one\n"
      "line two\"\n"
      "WINDOWS=crlf\r\n"
      "dotted.name_2=x\n"
      "URL=postgres://u:p$ss@host/db?sslmode=disable\n"
      "LAST=no newline");
  ASSERT_TRUE(entries) << entries.error().Text();
  const std::vector<Entry> want = {
      {"PLAIN", "value"},
      {"SPACED", "padded value"},
      {"EXPORTED", "1"},
      {"TRAILING", "abc"},
      {"HASH", "a#b"},
      {"EMPTY", ""},
      {"SINGLE", "it $is #literal \\n"},
      {"DOUBLE", "tab\there \"quoted\" \\ $HOME"},
      {"MULTI", "line one\nline two"},
      {"WINDOWS", "crlf"},
      {"dotted.name_2", "x"},
      {"URL", "postgres://u:p$ss@host/db?sslmode=disable"},
      {"LAST", "no newline"},
  };
  EXPECT_EQ(*entries, want);
}

TEST(DotenvParseTest, MalformedLinesFailWithTheirLineNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"A=1\nNOEQUALS\n", "line 2: expected '=' after NOEQUALS"},
      {"A=1\n=value\n", "line 2: expected a variable name"},
      {"1ABC=x\n", "line 1: expected a variable name"},
      {"A='open\nB=2\n", "line 1: unterminated single quote"},
      {"A=\"open\nB=2\n", "line 1: unterminated double quote"},
      {"A=\"two\nlines\"\nB\n", "line 3: expected '=' after B"},
      {"A=\"x\" y\n", "line 1: unexpected text after the closing quote"},
  };
  for (const auto& c : cases) {
    const auto entries = Parse(c.text);
    ASSERT_FALSE(entries) << c.text;
    EXPECT_EQ(entries.error().Text(), c.error);
  }
}

// Writes files into a fresh folder and clears the variables a test uses.
class DotenvLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dotenv-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* key : kKeys) unsetenv(key);
  }
  void TearDown() override {
    for (const char* key : kKeys) unsetenv(key);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path;
  }
  static std::string Env(const char* key) {
    const char* value = std::getenv(key);
    return value ? value : "<unset>";
  }

  static constexpr const char* kKeys[] = {"SKYVANE_DOTENV_A", "SKYVANE_DOTENV_B",
                                          "SKYVANE_DOTENV_C"};
  std::filesystem::path dir_;
};

TEST_F(DotenvLoadTest, NeverOverridesAVariableThatIsSet) {
  setenv("SKYVANE_DOTENV_A", "from process", 1);
  setenv("SKYVANE_DOTENV_B", "", 1);  // empty counts as unset
  const auto parent = Write("parent.env", "SKYVANE_DOTENV_A=parent\nSKYVANE_DOTENV_C=parent\n");
  const auto local = Write("local.env",
                           "SKYVANE_DOTENV_A=local\nSKYVANE_DOTENV_B=local\n"
                           "SKYVANE_DOTENV_C=local\n");
  ASSERT_TRUE(Load(parent));
  ASSERT_TRUE(Load(local));
  EXPECT_EQ(Env("SKYVANE_DOTENV_A"), "from process");
  EXPECT_EQ(Env("SKYVANE_DOTENV_B"), "local");
  EXPECT_EQ(Env("SKYVANE_DOTENV_C"), "parent");  // the first file loaded wins
}

TEST_F(DotenvLoadTest, MissingOrMalformedFilesChangeNothing) {
  EXPECT_FALSE(Load(dir_ / "absent.env"));
  EXPECT_FALSE(Load(dir_));  // a folder is not a readable file
  const auto broken = Write("broken.env", "SKYVANE_DOTENV_A=1\nnot a line\n");
  const auto status = Load(broken);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().Text().find("line 2"), std::string::npos) << status.error().Text();
  EXPECT_EQ(Env("SKYVANE_DOTENV_A"), "<unset>");
}

}  // namespace
}  // namespace skyvane::dotenv
