#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "UnderstandingEngine/OpenAIKeyLoader.hpp"

using namespace UnderstandingEngine;
namespace fs = std::filesystem;
using KeyError = OpenAIKeyLoader::KeyError;

namespace {

class KeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "key-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path write(const std::string& content, const std::string& name = "keys.env") {
        const auto path = root / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    // The key read from `content`, or the error's case.
    std::variant<std::string, KeyError::Case> readContent(const std::string& content) {
        try {
            return OpenAIKeyLoader::read(write(content));
        } catch (const KeyError& error) {
            // Fixed texts only: nothing of the file reaches the message.
            EXPECT_TRUE(error.message() == "No usable OPENAI_API_KEY value in this environment." ||
                        error.message() == "The environment file cannot be read or its format is not supported.");
            return error.kind();
        }
    }

    fs::path root;
};

using Result = std::variant<std::string, KeyError::Case>;
constexpr auto missing = KeyError::Case::missing;
constexpr auto invalid = KeyError::Case::invalidFile;

} // namespace

TEST_F(KeyFileTest, ReadsAssignments) {
    const struct {
        const char* content;
        Result expected;
    } cases[] = {
        {"OPENAI_API_KEY=sk-1", std::string("sk-1")},
        {"export OPENAI_API_KEY = sk-1\n", std::string("sk-1")},
        {"EXPORT OPENAI_API_KEY=sk-1", missing},
        {"# comment\n\nOTHER=x\nOPENAI_API_KEY=sk-1\n", std::string("sk-1")},
        {"OPENAI_API_KEY=\"sk-1\"  # note", std::string("sk-1")},
        {"OPENAI_API_KEY='sk-1'#note", std::string("sk-1")},
        {"OPENAI_API_KEY=\"sk-1\" trailing", invalid},
        {"OPENAI_API_KEY=\"sk-1", invalid},
        {"OPENAI_API_KEY=sk-1 # note", std::string("sk-1")},
        {"OPENAI_API_KEY=sk#1", std::string("sk#1")},
        {"OPENAI_API_KEY=#sk1", std::string("#sk1")},
        {"OPENAI_API_KEY=", invalid},
        {"OPENAI_API_KEY=\"\"", invalid},
        {"OPENAI_API_KEY=sk 1", invalid},
        {"OPENAI_API_KEY=\"sk\t1\"", invalid},
        {"OPENAI_API_KEY=   # only a comment", invalid},
        {"OPENAI_API_KEY=sk$1", invalid},
        {"OPENAI_API_KEY='sk`1'", invalid},
        {"OPENAI_API_KEY=sk\\1", invalid},
        {"OPENAI_API_KEY=sk-1\nOPENAI_API_KEY=sk-1", missing},
        {"OPENAI_API_KEY=sk-1\nOPENAI_API_KEY=\"broken", invalid},
        {"OTHER=\"broken\nOPENAI_API_KEY=sk-1", std::string("sk-1")},
        {"openai_api_key=sk-1", missing},
        {"", missing},
        {"OPENAI_API_KEY=sk-1\r\nOTHER=2\r\n", std::string("sk-1")},
    };
    for (const auto& c : cases) EXPECT_EQ(readContent(c.content), c.expected) << c.content;

    EXPECT_EQ(readContent("OPENAI_API_KEY=sk-\xFF"), Result(invalid));
    EXPECT_EQ(OpenAIKeyLoader::read(write("AIRSCALE_API_KEY=as-2\nOPENAI_API_KEY=sk-1"), "AIRSCALE_API_KEY"), "as-2");
}

TEST_F(KeyFileTest, SizeLimit) {
    const std::string line = "OPENAI_API_KEY=sk-1\n";
    EXPECT_EQ(readContent(line + std::string(1'048'576 - line.size(), '#')), Result(std::string("sk-1")));
    EXPECT_EQ(readContent(line + std::string(1'048'577 - line.size(), '#')), Result(invalid));
    EXPECT_THROW(OpenAIKeyLoader::read(root / "absent.env"), KeyError);
}

TEST_F(KeyFileTest, LaunchArgumentTakesTheFirstKeyFile) {
    const auto good = write("OPENAI_API_KEY=sk-good", "good.env");
    const auto bad = write("OPENAI_API_KEY=", "bad.env");
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    } cases[] = {
        {{"tarvo", "--key-file", good.string()}, "sk-good"},
        {{"tarvo", "--key-file", bad.string(), "--key-file", good.string()}, std::nullopt},
        {{"tarvo", "--key-file"}, std::nullopt},
        {{"tarvo"}, std::nullopt},
        {{"tarvo", "--key-file", (root / "absent.env").string()}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenAIKeyLoader::launchArgument(c.arguments), c.expected);
}

TEST(OpenAIKeyLoaderEnvironment, UsableValues) {
    const struct {
        const char* value;
        std::optional<std::string> expected;
    } cases[] = {
        {" \n sk-env \r\n", "sk-env"},
        {"sk env", std::nullopt},
        {"sk\tenv", std::nullopt},
        {"", std::nullopt},
        {"sk-\xE2\x80\x8B", std::nullopt}, // a format character
    };
    for (const auto& c : cases) {
        ::setenv("TARVO_TEST_MODEL_KEY", c.value, 1);
        EXPECT_EQ(OpenAIKeyLoader::environment("TARVO_TEST_MODEL_KEY"), c.expected) << c.value;
    }
    ::unsetenv("TARVO_TEST_MODEL_KEY");
    EXPECT_EQ(OpenAIKeyLoader::environment("TARVO_TEST_MODEL_KEY"), std::nullopt);
}
