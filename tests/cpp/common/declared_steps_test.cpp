// The steps that classes declare for a host to replace, reached through a host: the public
// operation runs the host's step where the host replaces it and the class's own otherwise,
// asking the host once per object for a step it leaves alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/python_json.hpp"
#include "platform/http/loopback_server.hpp"
#include "platform/multimodal/audio_to_text.hpp"
#include "sorvane/downloader/direct_file_url_downloader.hpp"
#include "sorvane/downloader/html/playwright_downloader.hpp"
#include "sorvane/downloader/lumeq_downloader.hpp"
#include "sorvane/downloader/vantiro_downloader.hpp"
#include "sorvane/loader/audio/audio_loader.hpp"
#include "sorvane/loader/pipeline_loader.hpp"
#include "sorvane/loader/pptx/python_pptx_loader.hpp"
#include "support/fake_host.hpp"

namespace sorvane {
namespace {

using testing::FakeHost;
using JsonHost = FakeHost<Json>;
using TextHost = FakeHost<std::string>;

// A host of the PPTX loader's steps: it replaces those it holds a JSON answer for (an answer
// holding the text "raise" raises instead) and records each step it is asked for.
struct PPTXHost {
  std::map<std::string, Json> answers;
  std::vector<std::string> looked_up;

  static inline PPTXHost* current = nullptr;

  // Whether the step `name` is replaced; its answer in `out` when it is.
  static bool answer(const char* name, Json& out) {
    current->looked_up.emplace_back(name);
    const auto found = current->answers.find(name);
    if (found == current->answers.end()) return false;
    if (found->second == "raise") throw std::runtime_error("the host's step failed");
    out = found->second;
    return true;
  }
};

// A loader opened to `host`, which stays the host of every PPTX loader until the next one.
class HostedPPTXLoader final : public loader::pptx::PythonPPTXLoader {
 public:
  explicit HostedPPTXLoader(PPTXHost& host) {
    using loader::pptx::PythonPPTXLoader;
    PPTXHost::current = &host;
    common::step_adapter<&PythonPPTXLoader::convert_hyperlink_to_markdown> =
        [](const PythonPPTXLoader&, common::StepAnswer<std::string>& out, const std::string&, const std::string&) {
          Json text;
          if (!PPTXHost::answer("_convert_hyperlink_to_markdown", text)) return false;
          out.emplace(text.get<std::string>());
          return true;
        };
    common::step_adapter<&PythonPPTXLoader::build_raw_chart_table> =
        [](const PythonPPTXLoader&, common::StepAnswer<Json>& out, const Json&, const Json&) {
          Json table;
          if (!PPTXHost::answer("_build_raw_chart_table", table)) return false;
          out.emplace(std::move(table));
          return true;
        };
    open_steps_to_host();
  }
};

const std::string kDeck = std::string(SORVANE_FIXTURES) + "/pptx/deck.pptx";

// The texts of the deck's two elements with a link (a text box and a clickable picture) and
// the element of its "Sales" chart.
struct DeckParts {
  std::vector<std::string> linked_texts;
  Json sales;
};
DeckParts deck_parts(loader::pptx::PythonPPTXLoader& loader) {
  const Json elements = loader.load(kDeck, Json(), Json::object());
  return {{elements.at(1)["text"], elements.at(2)["text"]}, elements.at(8)};
}

TEST(DeclaredSteps, ThePPTXLoaderRunsTheHostsChartTableAndHyperlinks) {
  const Json table = Json::array({Json::array({"Category", "Mine"}), Json::array({"Q", "1"})});
  PPTXHost host{{{"_build_raw_chart_table", table}, {"_convert_hyperlink_to_markdown", "<link>"}}, {}};
  HostedPPTXLoader loader(host);
  const DeckParts parts = deck_parts(loader);
  EXPECT_EQ(parts.sales["metadata"]["raw_chart_table"], table);
  EXPECT_NE(parts.sales["text"].get<std::string>().find("| Mine"), std::string::npos);
  EXPECT_EQ(parts.linked_texts, (std::vector<std::string>{"Visit <link> today\none\ntwo1", "<link>"}));
}

TEST(DeclaredSteps, APPTXChartTableStepThatFailsCostsTheChartOnly) {
  loader::pptx::PythonPPTXLoader native;
  const Json whole_deck = native.load(kDeck, Json(), Json::object());
  for (const Json& answer : {Json::array({Json::array({1, 2})}), Json("raise")}) {
    PPTXHost host{{{"_build_raw_chart_table", answer}}, {}};
    HostedPPTXLoader loader(host);
    const Json elements = loader.load(kDeck, Json(), Json::object());
    ASSERT_EQ(elements.size(), whole_deck.size()) << answer;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i == 8) continue;  // the "Sales" chart
      EXPECT_EQ(elements[i]["text"], whole_deck[i]["text"]) << "the rest of the deck is loaded";
    }
    EXPECT_EQ(elements[8]["text"], "[Unsupported Chart: Sales]") << answer;
    EXPECT_FALSE(elements[8]["metadata"].contains("raw_chart_table")) << answer;
  }
}

TEST(DeclaredSteps, StepsTheHostLeavesAloneRunNativelyAndAreAskedForOnce) {
  PPTXHost host;
  HostedPPTXLoader hosted(host);
  loader::pptx::PythonPPTXLoader native;
  const DeckParts first = deck_parts(hosted);
  const DeckParts own = deck_parts(native);
  EXPECT_EQ(first.sales, own.sales);
  EXPECT_EQ(first.linked_texts, own.linked_texts);
  deck_parts(hosted);
  EXPECT_EQ(host.looked_up, (std::vector<std::string>{"_convert_hyperlink_to_markdown", "_build_raw_chart_table"}));
}

// The refusal a host's source check raises; empty: the host leaves the check alone.
std::string source_refusal;

TEST(DeclaredSteps, PlaywrightDownloadChecksTheSourceWithTheHostsStep) {
  using downloader::html::PlaywrightDownloader;
  common::step_adapter<&PlaywrightDownloader::validate_source_step> =
      [](const PlaywrightDownloader&, common::StepAnswer<void>&, const std::string&) -> bool {
    if (source_refusal.empty()) return false;
    throw ValueError(source_refusal);
  };
  const auto refusal = [](const std::string& host_refusal) -> std::string {
    source_refusal = host_refusal;
    PlaywrightDownloader downloader;
    downloader.open_steps_to_host();
    try {
      downloader.download("", std::filesystem::temp_directory_path().string(), Json::object());
    } catch (const ValueError& error) {
      return error.what();
    }
    return "no refusal";
  };
  EXPECT_EQ(refusal("refused by the host"), "refused by the host");
  EXPECT_EQ(refusal(""), "Source URL cannot be empty");
}

// A downloader whose extension steps come from a host replacing them with an extension.
class HostedDirectFileURLDownloader final : public downloader::DirectFileURLDownloader {
 public:
  using Step = downloader::DirectFileURLDownloaderStep;
  explicit HostedDirectFileURLDownloader(const FakeHost<std::string>& host)
      : host_(host) {}

  std::string file_extension_from_response(const platform::http::Response& response) const override {
    return steps_.call(
        host_, Step::kGetFileExtensionFromResponse, [](std::string& extension) { return extension; },
        [&] { return DirectFileURLDownloader::file_extension_from_response(response); });
  }

 private:
  const FakeHost<std::string>& host_;
  mutable common::ReplaceableSteps<Step> steps_;
};

TEST(DeclaredSteps, DirectDownloadNamesTheFileWithTheHostsExtension) {
  testing::LoopbackServer server;
  server.server.Get("/report", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("%PDF-1.4\n%%EOF\n", "application/pdf");
  });
  server.start();
  const auto folder = std::filesystem::temp_directory_path() / ("declared_steps_" + std::to_string(::getpid()));
  const auto suffix = [&](const FakeHost<std::string>& host) {
    HostedDirectFileURLDownloader downloader(host);
    const auto written = downloader.download(server.base + "/report", folder.string(), Json::object());
    return std::filesystem::path(written->at(0)).extension().string();
  };
  EXPECT_EQ(suffix(TextHost(TextHost::Replacements{{"_get_file_extension_from_response", ".mine"}})), ".mine");
  EXPECT_EQ(suffix(TextHost(TextHost::Replacements{})), ".pdf");
  std::filesystem::remove_all(folder);
}

// A folder of its own for one test's downloads, removed afterwards.
class DownloadFolder {
 public:
  explicit DownloadFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {}
  ~DownloadFolder() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host of the downloaders' steps: the answer it holds for a step replaces ours (none: the step
// is left alone), and every time it is asked is counted.
struct DownloaderHost {
  std::optional<Json> answer;
  int asked = 0;
};
DownloaderHost crawl_host;
DownloaderHost schema_host;

// A crawl downloader opened to `crawl_host`, which may replace its attempt with the value to write.
std::unique_ptr<downloader::VantiroDownloader> hosted_crawl_downloader(const std::string& endpoint) {
  using downloader::VantiroDownloader;
  common::step_adapter<&VantiroDownloader::fetch_data_step> =
      [](const VantiroDownloader&, common::StepAnswer<downloader::JsonPayload>& answer, const Json&) {
        ++crawl_host.asked;
        if (!crawl_host.answer) return false;
        answer.emplace(downloader::JsonPayload{base::python_json_dumps(*crawl_host.answer, 2)});
        return true;
      };
  auto downloader = std::make_unique<VantiroDownloader>(endpoint);
  downloader->open_steps_to_host();
  return downloader;
}

TEST(DeclaredSteps, ACrawlDownloadWritesWhatTheHostsFetchGaveAndAsksOnceWhenItIsOurs) {
  testing::LoopbackServer server;
  int requests = 0;
  server.server.Get("/records", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content(R"({"data": [{"url": "https://a.example"}]})", "application/json");
  });
  server.start();
  DownloadFolder folder("declared_steps_crawl");
  const Json options = {{"start_date", "2024-01-01"}, {"end_date", "2024-01-02"}};
  const auto written = [&](downloader::VantiroDownloader& downloader) {
    return file_text(downloader.download("a.example", folder.path(), options)->at(0));
  };

  crawl_host = {Json{{"own", Json::array({1, 2})}}, 0};
  auto hosted = hosted_crawl_downloader(server.base + "/records");
  EXPECT_EQ(written(*hosted), "{\n  \"own\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(requests, 0);

  crawl_host = {std::nullopt, 0};
  auto own = hosted_crawl_downloader(server.base + "/records");
  const std::string first = written(*own);
  EXPECT_EQ(first, "{\n  \"data\": [\n    {\n      \"url\": \"https://a.example\"\n    }\n  ]\n}");
  EXPECT_EQ(written(*own), first);
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(crawl_host.asked, 1);
}

TEST(DeclaredSteps, APageDownloadSendsTheSchemaTheHostMadeOfTheFieldNames) {
  using downloader::LumeqDownloader;
  testing::LoopbackServer server;
  server.server.Post("/auth", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  // The payload is the schema the request carried.
  server.server.Post("/web/page", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(Json::parse(request.body).at("json_schema").dump(), "application/json");
  });
  server.start();
  DownloadFolder folder("declared_steps_page");
  common::step_adapter<&LumeqDownloader::fields_to_json_schema_step> =
      [](const LumeqDownloader&, common::StepAnswer<Json>& answer, const Json&) {
        ++schema_host.asked;
        if (!schema_host.answer) return false;
        answer.emplace(*schema_host.answer);
        return true;
      };
  const auto sent_schema = [&](std::optional<Json> host_answer) {
    schema_host = {std::move(host_answer), 0};
    LumeqDownloader downloader(server.base, "token");
    downloader.open_steps_to_host();
    const auto written = downloader.download("https://a.example", folder.path(), Json{{"schema", {"title"}}}, true);
    EXPECT_EQ(schema_host.asked, 1);
    return Json::parse(file_text(written.at(0)));
  };
  EXPECT_EQ(sent_schema(Json{{"own", true}}), (Json{{"own", true}}));
  EXPECT_EQ(sent_schema(std::nullopt), LumeqDownloader::fields_to_json_schema(Json::array({"title"})));
}

// A loader that has no settings: its identifier in a cache key is the walk's alone.
class PlainLoader final : public loader::BaseLoader {
 public:
  Json load(const std::string&, const Json&, const Json&) override { return Json::array(); }
  std::string type_name() const override { return "PlainLoader"; }
};

// A pipeline whose loader identifiers come from a host replacing that step of the cache key.
class HostedPipelineLoader final : public loader::PipelineLoader {
 public:
  using Step = loader::PipelineLoaderStep;
  explicit HostedPipelineLoader(const FakeHost<std::string>& host) : host_(host) {}

  std::string loader_identifier(const loader::BaseLoader& loader) const override {
    return steps_.call(
        host_, Step::kGetLoaderIdentifier, [](std::string& identifier) { return identifier; },
        [&] { return PipelineLoader::loader_identifier(loader); });
  }

 private:
  const FakeHost<std::string>& host_;
  mutable common::ReplaceableSteps<Step> steps_;
};

TEST(DeclaredSteps, APipelinesCacheKeyNamesItsLoadersWithTheHostsIdentifier) {
  const auto prefix = [](const TextHost& host) {
    HostedPipelineLoader pipeline(host);
    pipeline.add_loader(std::make_shared<PlainLoader>());
    pipeline.add_loader(std::make_shared<PlainLoader>());
    return pipeline._get_pipeline_loader_cache_key_prefix(Json{{"ttl", 5}});
  };
  EXPECT_EQ(prefix(TextHost(TextHost::Replacements{{"_get_loader_identifier", "mine"}})),
            "PlainLoader:mine_PlainLoader:mine_{'ttl': 5}");
  TextHost leaving(TextHost::Replacements{});
  EXPECT_EQ(prefix(leaving), "PlainLoader:{}_PlainLoader:{}_{'ttl': 5}");
  EXPECT_EQ(leaving.looked_up, std::vector<std::string>{"_get_loader_identifier"});
}

// A speech-to-text converter, declared beside the platform's contract, whose transcript comes
// from a host replacing `convert` with the segment's text; it has no transcript of its own.
class HostedAudioToText final : public platform::multimodal::BaseAudioToText {
 public:
  using Step = platform::multimodal::AudioToTextStep;
  explicit HostedAudioToText(const FakeHost<std::string>& host) : host_(host) {}

  std::vector<platform::multimodal::AudioTranscript> convert(const std::string& source) override {
    return steps_.call(
        host_, Step::kConvert,
        [&](std::string& text) {
          return std::vector<platform::multimodal::AudioTranscript>{{0.0, 1.5, "en", text + " of " + source}};
        },
        []() -> std::vector<platform::multimodal::AudioTranscript> { throw NotImplementedError("no transcript"); });
  }
  std::string type_name() const override { return "HostedAudioToText"; }

 private:
  const FakeHost<std::string>& host_;
  common::ReplaceableSteps<Step> steps_;
};

TEST(DeclaredSteps, TheAudioLoaderTranscribesWithTheHostsConvertAndMovesOnWithoutIt) {
  const auto chain = [](const TextHost& first, const TextHost& second) {
    return loader::audio::AudioLoader(
        {std::make_shared<HostedAudioToText>(first), std::make_shared<HostedAudioToText>(second)});
  };
  TextHost leaving(TextHost::Replacements{});
  TextHost replacing(TextHost::Replacements{{"convert", "words"}});
  loader::audio::AudioLoader loader = chain(leaving, replacing);
  for (int load = 0; load < 2; ++load) {
    const Json elements = loader.load("talk.wav", Json(), Json::object());
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements.at(0)["text"], "words of talk.wav");
  }
  // The first converter, replacing nothing, was asked once and then refused natively.
  EXPECT_EQ(leaving.looked_up, std::vector<std::string>{"convert"});
  EXPECT_EQ(replacing.looked_up, (std::vector<std::string>{"convert", "convert"}));
  loader::audio::AudioLoader unserved = chain(leaving, leaving);
  EXPECT_THROW(unserved.load("talk.wav", Json(), Json::object()), ValueError);
}

}  // namespace
}  // namespace sorvane
