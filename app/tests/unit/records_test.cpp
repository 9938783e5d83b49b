/*
 * Checks the JSON forms of the records: a Segment is an object of three strings, an AppError
 * carries only its message, and the fixed error texts are pinned word for word.
 */
#include <gtest/gtest.h>

#include "records.hpp"

namespace lab_plv_desktop {
namespace {

TEST(Records, SegmentSerializesAsThreeStringsInSortedKeyOrder) {
  // dump() writes keys in sorted order because nlohmann::json's default object type is a std::map.
  // The empty text still appears as a key.
  nlohmann::json json = Segment{"00:00:01,000", "00:00:02,500", ""};
  EXPECT_EQ(json.dump(), R"({"end":"00:00:02,500","start":"00:00:01,000","text":""})");
}

TEST(Records, SegmentListSerializesAsArrayInListOrder) {
  std::vector<Segment> segments{{"00:00:00,000", "00:00:01,000", "a"}, {"00:00:01,000", "00:00:02,000", "b"}};
  EXPECT_EQ(nlohmann::json(segments).dump(),
            R"([{"end":"00:00:01,000","start":"00:00:00,000","text":"a"},)"
            R"({"end":"00:00:02,000","start":"00:00:01,000","text":"b"}])");
  // An empty list stays an empty array, not null.
  EXPECT_EQ(nlohmann::json(std::vector<Segment>{}).dump(), "[]");
}

TEST(Records, AppErrorIsAnObjectWithOnlyItsMessage) {
  // build takes one of the error_messages constants, and the JSON has no field besides message.
  nlohmann::json json = AppError::build(error_messages::find_ffmpeg);
  EXPECT_EQ(json.dump(), R"({"message":"failed to find ffmpeg"})");
}

TEST(Records, TheThirteenMessagesAreExact) {
  using namespace error_messages;
  // Lists all thirteen constants in one comparison, so any edited text fails it. This covers the
  // one that starts with a capital letter.
  const std::vector<std::string_view> messages{resolve_data_dir, convert_os_string, create_data_dir,
                                               download_model,   create_model_file, write_model_file,
                                               find_ffmpeg,      decode_mp3,        read_pcm_file,
                                               remove_pcm_file,  load_model,        run_model,
                                               get_segment_text};
  const std::vector<std::string_view> expected{
      "failed to resolve data dir", "Failed to convert into os string", "failed to create data dir",
      "failed to download model",   "failed to create model file",      "failed to write model file",
      "failed to find ffmpeg",      "failed to decode mp3",             "failed to read pcm file",
      "failed to remove pcm file",  "failed to load model",             "failed to run model",
      "failed to get segment text"};
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace lab_plv_desktop
