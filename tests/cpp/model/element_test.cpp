/*
 * Tests the element and metadata records, media items and string enums of the model. Element lists
 * go from JSON to records and back, and the tests look at the order of keys as well as the values.
 * Metadata is followed through validation, later additions, reset and copying, where one record
 * must not change another.
 */
#include "sorvane/model/element.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "sorvane/model/loader_type.hpp"
#include "sorvane/model/media.hpp"

namespace sorvane::model {
namespace {

// page_number stands first here, so a test can see the declared fields move ahead of it on
// writing.
Json metadata_json() {
  return Json::parse(R"({"page_number": 3, "source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"})");
}

TEST(Element, RoundTripPutsDeclaredMetadataFieldsFirstAndDefaultsStructure) {
  // The input lacks a structure and has one top-level key the element does not know: the first
  // comes back as a default, the second is gone.
  Json list = Json::array({{{"text", "x"}, {"metadata", metadata_json()}, {"extra", 1}}});
  const Json written = Element::to_list_dict(Element::from_list_dict(list));
  ASSERT_EQ(written.size(), 1u);
  std::vector<std::string> top, keys;
  for (auto it = written[0].begin(); it != written[0].end(); ++it) top.push_back(it.key());
  for (auto it = written[0]["metadata"].begin(); it != written[0]["metadata"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"text", "structure", "metadata"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "page_number"}));
  EXPECT_EQ(written[0]["structure"], "uncategorized");
}

TEST(Element, FromDictReportsFailuresInLookupOrder) {
  EXPECT_THROW(Element::from_dict(Json::object()), KeyError);
  try {
    Element::from_dict(Json{{"metadata", metadata_json()}});
    FAIL();
  } catch (const KeyError& error) {
    EXPECT_EQ(error.key(), "text");
  }
  try {
    Element::from_dict(Json{{"text", "x"}});
    FAIL();
  } catch (const KeyError& error) {
    EXPECT_EQ(error.key(), "metadata");
  }
  // A null structure is not an absent one: absence gives the default, null fails validation.
  EXPECT_THROW(Element::from_dict(Json{{"text", "x"}, {"structure", nullptr}, {"metadata", metadata_json()}}),
               ValidationError);
  EXPECT_THROW(Element::from_dict(Json{{"text", 1}, {"metadata", metadata_json()}}), ValidationError);
  EXPECT_THROW(Element::from_dict(Json{{"text", "x"}, {"metadata", Json::array()}}), TypeError);
}

TEST(ElementMetadata, ValidationNamesEveryOffendingField) {
  try {
    ElementMetadata::from_json(Json{{"source", 1}});
    FAIL();
  } catch (const ValidationError& error) {
    // source has the wrong type and the other two declared fields are absent, which makes three:
    // the check goes on after its first failure.
    ASSERT_EQ(error.errors().size(), 3u);
    EXPECT_EQ(error.errors()[0].field, "source");
    EXPECT_EQ(error.errors()[0].type, "string_type");
    EXPECT_EQ(error.errors()[1].field, "source_type");
    EXPECT_EQ(error.errors()[1].type, "missing");
  }
}

TEST(ElementMetadata, KeysSetLaterFollowKeysGivenAtConstruction) {
  ElementMetadata metadata("s", "txt", "t");
  metadata.set("b", 1);
  metadata.set("a", 2);
  // Setting b again replaces its value in place, so b stays ahead of a.
  metadata.set("b", 3);
  std::string order;
  // begin and end come from two calls, so model_dump has to return a reference to one stored
  // object; iterators into two copies could not be compared.
  for (auto it = metadata.model_dump().begin(); it != metadata.model_dump().end(); ++it) order += it.key() + ",";
  EXPECT_EQ(order, "source,source_type,loaded_datetime,b,a,");
  EXPECT_EQ(metadata.model_dump()["b"], 3);
  EXPECT_THROW(metadata.set("source", 5), TypeError);
}

TEST(ElementMetadata, ResetKeepsOnlyTheNewFieldsWhetherTheRecordWasUsedOrMovedFrom) {
  ElementMetadata used = ElementMetadata::from_json(metadata_json());
  used.set("coordinates", Json::array({1, 2, 3, 4}));
  ElementMetadata moved_from = used;
  // A record the chunker is done with may have been moved from: reset must rebuild it.
  const ElementMetadata taken = std::move(moved_from);
  for (ElementMetadata* record : {&used, &moved_from}) {
    record->reset("b.pdf", "pdf", "", 2);
    EXPECT_EQ(record->model_dump(), Json::parse(R"({"source": "b.pdf", "source_type": "pdf", "loaded_datetime": ""})"));
    record->set("page_number", 7);
    EXPECT_EQ(record->find("page_number")->get<int>(), 7);
  }
  // The record that was moved into keeps its coordinates: resetting the source must not reach it.
  EXPECT_EQ(taken.find("coordinates")->size(), 4u);
}

TEST(ElementMetadata, CopyWithRoomIsAnEqualRecord) {
  const ElementMetadata original = ElementMetadata::from_json(metadata_json());
  ElementMetadata copy = original.copy_with_room(5);
  EXPECT_EQ(copy, original);
  copy.set("title", "T");
  EXPECT_FALSE(original.contains("title"));
}

TEST(Media, IdentifierDependsOnTypeAndContentOnly) {
  Media image{MediaType::IMAGE, "", MediaContentType::URL};
  EXPECT_EQ(image.media_id(), "image_e3b0c44298fc1c14");  // digest of zero bytes
  // Content equals that of the image while the content type and the extra metadata differ, so the
  // two ids differ in their prefix alone.
  Media video{MediaType::VIDEO, "", MediaContentType::BASE64, Json{{"alt", "x"}}};
  EXPECT_EQ(video.media_id(), "video_e3b0c44298fc1c14");
  const Json dumped = video.to_dict();
  std::string order;
  for (auto it = dumped.begin(); it != dumped.end(); ++it) order += it.key() + ",";
  EXPECT_EQ(order, "media_type,media_content,media_content_type,alt,media_id,");
  EXPECT_THROW(Media::from_json(Json{{"media_type", "Image"}, {"media_content", ""}, {"media_content_type", "url"}}),
               ValidationError);
}

TEST(StrEnum, MembersAndLookup) {
  EXPECT_EQ(text_of(LoaderType::PDF_LOADER), "pdf_loader");
  EXPECT_EQ(member_of<LoaderType>("loader_type"), LoaderType::KEY);
  // The text ends in a member's value, but lookup compares whole texts and gives an empty
  // optional.
  EXPECT_FALSE(member_of<LoaderType>("downloader_type").has_value());
}

}  // namespace
}  // namespace sorvane::model
