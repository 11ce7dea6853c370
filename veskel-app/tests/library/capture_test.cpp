// The label-art thread with a scripted System, capture PNG reading, file names, covers and cover scaling.

#include "veskel-app/library/capture.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <random>
#include <thread>

#include "base/error.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// libpng write callback: appends each written block to the std::string set as the io pointer.
void append_png(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

/// A w x h PNG of the colour type and depth; sample values follow x and y.
std::string png_file(png_uint_32 w, png_uint_32 h, int color, int depth = 8, bool interlaced = false) {
  // Sample k of pixel (x, y) is x*10 + y + 100*k cut to a byte, so tests can predict decoded
  // values; palette images use index 0 everywhere.
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Volatile, as a local that lives across setjmp should be: libpng's errors longjmp back below.
  const volatile int channels = color == PNG_COLOR_TYPE_RGB          ? 3
                                : color == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
  // One byte per sample at depth 8 and below, two at 16; sub-byte depths just get a larger row
  // than they need.
  std::vector<u8> row(w * channels * (depth / 8 + (depth < 8)));
  // libpng errors longjmp here: the structs are freed, the test is marked failed and an empty
  // string returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "writing a test PNG failed";
    return {};
  }
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_IHDR(png, info, w, h, depth, color, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{1, 2, 3}, {4, 5, 6}};
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  // With Adam7, libpng takes the full image once per pass and picks out each pass's pixels itself,
  // so every pass writes the same rows.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) {
      for (png_uint_32 x = 0; x < w; ++x) {
        for (int k = 0; k < channels; ++k) {
          row[x * channels + k] = color == PNG_COLOR_TYPE_PALETTE ? 0 : static_cast<u8>(x * 10 + y + 100 * k);
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

/// The file with its header claiming another size (checksum mended, so only the size is wrong).
std::string claiming_size(std::string file, u32 w, u32 h) {
  // The IHDR data starts after the 8-byte signature, the 4-byte length and the 4-byte type, so the
  // width is bytes 16-19 and the height 20-23, both big-endian.
  for (int i = 0; i < 4; ++i) {
    file[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    file[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  // The IHDR CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and sits right
  // after them at 29-32; rewriting it lets the chunk pass its checksum so only the claimed size
  // differs.
  const u32 crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + 12), 17);
  for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return file;
}

// Hands the string's bytes to decode_capture as a u8 span.
std::optional<RgbImage> decode(const std::string& file) {
  return capture::decode_capture({reinterpret_cast<const u8*>(file.data()), file.size()});
}

// A solid w x h picture with a fresh id, used as a stored state picture.
RgbImage picture(size_t w, size_t h, u8 fill) {
  return RgbImage{std::vector<u8>(w * h * 3, fill), w, h, capture::next_picture_id()};
}

TEST(Capture, FileNamesAndPathHash) {
  EXPECT_EQ(capture::path_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(capture::path_hash("a"), 0xaf63dc4c8601ec8cull);
  const std::string hash = "af63dc4c8601ec8c";
  EXPECT_EQ(capture::capture_file_name("ABCD-12345", "a"), "ABCD_12345-" + hash + ".png");
  EXPECT_EQ(capture::capture_file_name("", "a"), "XXXX-" + hash + ".png");
  EXPECT_EQ(capture::capture_file_name("x y\u00E9\U0001F600!9", "a"), "x_y___9-" + hash + ".png");
  EXPECT_EQ(capture::capture_file_name("", ""), "XXXX-cbf29ce484222325.png");
  // The same code and file name in different folders still get different names, since the hash
  // covers the whole path.
  EXPECT_NE(capture::capture_file_name("C", "/g/a.iso"), capture::capture_file_name("C", "/h/a.iso"));
}

// Only 8-bit gray, RGB and RGBA decode, always to 3-byte RGB: gray repeats its value and RGBA
// drops alpha. Pixel (2, 1) starts at byte (1 × 3 + 2) × 3 = 15.
TEST(Capture, ReadsOnlyEightBitGrayRgbAndRgba) {
  const auto rgb = decode(png_file(3, 2, PNG_COLOR_TYPE_RGB));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->width, 3u);
  EXPECT_EQ(rgb->height, 2u);
  // Pixel (2, 1): samples 21, 121, 221.
  EXPECT_EQ(std::vector<u8>(rgb->pixels.begin() + 15, rgb->pixels.end()), (std::vector<u8>{21, 121, 221}));
  const auto gray = decode(png_file(3, 2, PNG_COLOR_TYPE_GRAY));
  ASSERT_TRUE(gray);
  EXPECT_EQ(std::vector<u8>(gray->pixels.begin() + 15, gray->pixels.end()), (std::vector<u8>{21, 21, 21}));
  const auto rgba = decode(png_file(3, 2, PNG_COLOR_TYPE_RGB_ALPHA));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels, rgb->pixels);
  const auto interlaced = decode(png_file(9, 9, PNG_COLOR_TYPE_RGB, 8, true));
  ASSERT_TRUE(interlaced);
  EXPECT_EQ(interlaced->pixels, decode(png_file(9, 9, PNG_COLOR_TYPE_RGB))->pixels);
  // Each decode takes a new picture id, later decodes getting larger ones.
  EXPECT_GT(gray->id, rgb->id);
  // A width of 4096 still reads; the 4097 case below does not.
  EXPECT_TRUE(decode(png_file(4096, 1, PNG_COLOR_TYPE_GRAY)));

  const std::string good = png_file(3, 2, PNG_COLOR_TYPE_RGB);
  // Each must give nullopt: wrong colour type or depth, truncation anywhere, non-PNG bytes, or a
  // header size past the limit even with a valid checksum.
  const std::pair<std::string, const char*> unusable[] = {
      {png_file(3, 2, PNG_COLOR_TYPE_PALETTE), "palette"},
      {png_file(3, 2, PNG_COLOR_TYPE_RGB, 16), "16-bit"},
      {png_file(3, 2, PNG_COLOR_TYPE_GRAY, 4), "4-bit gray"},
      {png_file(3, 2, PNG_COLOR_TYPE_GRAY_ALPHA), "gray with alpha"},
      {good.substr(0, good.size() - 20), "cut short"},
      {good.substr(0, 30), "cut in the header"},
      {"not a png at all", "not a PNG"},
      {png_file(4097, 1, PNG_COLOR_TYPE_GRAY), "too wide"},
      {claiming_size(good, 1'000'000, 1'000'000), "a million a side"},
      {claiming_size(good, 0x7fffffff, 1), "the largest width"},
  };
  for (const auto& [file, what] : unusable) EXPECT_FALSE(decode(file)) << what;
}

// Fixed-seed fuzzing over 4000 damaged copies of three seeds, one of which already claims 40000 a
// side. Any image that still decodes must have a matching buffer size and sides within
// kMaxCaptureSide.
TEST(Capture, DamagedPngsNeverCrashTheReader) {
  const std::string seeds[] = {png_file(7, 5, PNG_COLOR_TYPE_RGB),
                               png_file(6, 6, PNG_COLOR_TYPE_GRAY, 8, true),
                               claiming_size(png_file(2, 2, PNG_COLOR_TYPE_RGB_ALPHA), 40000, 40000)};
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string file = seeds[round % 3];
    // One to three edits per round: overwrite a byte, erase up to 8 bytes or insert up to 4 copies
    // of one byte.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < edits; ++i) {
      const size_t at = rng() % file.size();
      switch (rng() % 3) {
        case 0:
          file[at] = static_cast<char>(rng());
          break;
        case 1:
          file.erase(at, 1 + rng() % 8);
          break;
        default:
          file.insert(at, 1 + rng() % 4, static_cast<char>(rng()));
          break;
      }
      // Keeps the file non-empty, so the next edit's rng() % file.size() never divides by zero.
      if (file.empty()) file = "x";
    }
    // Every fifth round also claims a random size; claiming_size writes up to byte 32, so files
    // shorter than 33 bytes fall back to the first seed.
    if (round % 5 == 0) file = claiming_size(file.size() >= 33 ? file : seeds[0], rng(), rng());
    if (const auto image = decode(file)) {
      ASSERT_EQ(image->pixels.size(), image->width * image->height * 3);
      ASSERT_LE(image->width, capture::kMaxCaptureSide);
      ASSERT_LE(image->height, capture::kMaxCaptureSide);
    }
  }
}

// The source's red channel is its x and its green its y, so each output value shows which source
// pixel it came from.
TEST(Capture, ScaleCoverCropsTheMiddle) {
  RgbImage wide{std::vector<u8>(240 * 136 * 3), 240, 136, 1};
  for (size_t y = 0; y < 136; ++y) {
    for (size_t x = 0; x < 240; ++x) {
      wide.pixels[(y * 240 + x) * 3] = static_cast<u8>(x);
      wide.pixels[(y * 240 + x) * 3 + 1] = static_cast<u8>(y);
    }
  }
  const std::vector<u8> tall = capture::scale_cover(wide, 52, 90);
  ASSERT_EQ(tall.size(), 52u * 90 * 3);
  const auto at = [&](size_t x, size_t y, int k) { return tall[(y * 52 + x) * 3 + k]; };
  // Scaled by 90 / 136: 78.6 source columns show, 81 cut on either side.
  EXPECT_EQ(at(0, 0, 0), 81);
  // The last output column lands on source column 158 and the centre (26, 45) on 120, the middle
  // of 240; the rows span all 136 since the height fits exactly.
  EXPECT_EQ(at(51, 0, 0), 158);
  EXPECT_EQ(at(0, 0, 1), 0);
  EXPECT_EQ(at(0, 89, 1), 135);
  EXPECT_EQ(at(26, 45, 0), 120);

  // A 1 x 1 source fills any output size with its one colour.
  const std::vector<u8> one = capture::scale_cover(RgbImage{{9, 8, 7}, 1, 1, 2}, 5, 3);
  for (size_t i = 0; i < one.size(); i += 3)
    EXPECT_EQ(std::vector<u8>(one.begin() + i, one.begin() + i + 3), (std::vector<u8>{9, 8, 7}));
  // A zero-width source yields an all-zero buffer of the requested size, 2 × 2 × 3 = 12 bytes.
  EXPECT_EQ(capture::scale_cover(RgbImage{{}, 0, 4, 3}, 2, 2), std::vector<u8>(12, 0));
}

/// A System whose title capture writes a small PNG, or fails as scripted.
class CapturingSystem : public test::FakeSystem {
 public:
  enum Outcome { Writes, Fails, Panics };
  std::map<std::string, Outcome> outcomes;  ///< by file name; Writes otherwise

  // Runs on the art thread while the test thread reads captured(), hence the lock. Fails throws an
  // Error wrapping a cause and Panics a non-Error exception; otherwise a 4 x 2 RGB PNG is written
  // to the requested path and its decoding returned.
  RgbImage capture_title_picture(const fs::path& game, const fs::path& png) override {
    const std::string name = game.filename().string();
    {
      std::lock_guard lock(mutex_);
      captured_.push_back(name);
    }
    const auto it = outcomes.find(name);
    const Outcome o = it == outcomes.end() ? Writes : it->second;
    if (o == Fails) throw Error("booting", Error("no title screen"));
    if (o == Panics) throw std::logic_error("boom");
    const std::string file = png_file(4, 2, PNG_COLOR_TYPE_RGB);
    test::write_file(png, file);
    return *decode(file);
  }
  std::vector<std::string> captured() {
    std::lock_guard lock(mutex_);
    return captured_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> captured_;
};

/// The thread running over a scripted system; requests queued before `start` are all waiting at once.
class ArtThread {
 public:
  // Builds both channels up front. The thread's state holds the request receiver, the result
  // sender, the captures folder and the system, and waits in state_ until start moves it onto the
  // thread, so start can be called only once.
  explicit ArtThread(std::optional<fs::path> captures) : captures_(std::move(captures)) {
    auto [tx, rx] = make_channel<ArtRequest>();
    auto [result_tx, result_rx] = make_channel<ArtResult>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(result_rx));
    state_.emplace(ArtThreadState{std::move(rx), std::move(result_tx), captures_, system});
  }
  ~ArtThread() { stop(); }

  void game(const fs::path& path, std::string code = "ABCD-00001") {
    tx_->send(ArtRequest{ArtRequest::Game{path, std::move(code)}});
  }
  void state_picture(const fs::path& path) { tx_->send(ArtRequest{ArtRequest::StatePicture{path}}); }
  void start() {
    thread_ = std::thread([s = std::move(*state_)]() mutable { capture::label_art_thread(std::move(s)); });
  }
  // Waits up to 20 seconds for a result, giving nullopt on timeout.
  std::optional<ArtResult> next() { return rx_->recv_for(20s); }
  /// Closes the requests and waits for the thread to end.
  void stop() {
    // Resetting the only sender is what closes the requests, so it has to come before the join.
    tx_.reset();
    if (thread_.joinable()) thread_.join();
  }
  // True when no result is ready right now; call it after stop to be sure the thread sent nothing
  // more.
  bool nothing_more() { return !rx_->try_recv(); }

  // Shared with the thread's state; set outcomes and state_pictures before start.
  std::shared_ptr<CapturingSystem> system = std::make_shared<CapturingSystem>();

 private:
  std::optional<fs::path> captures_;
  std::optional<Sender<ArtRequest>> tx_;
  std::optional<Receiver<ArtResult>> rx_;
  std::optional<ArtThreadState> state_;
  std::thread thread_;
};

// B has no state picture, so its state-picture request gets no answer; A's game request is
// answered from its state picture alone, without booting a capture or writing covers.
TEST(LabelArt, StatePictureFirstAndStatePictureRequestsNeedOne) {
  test::TempDir dir;
  const fs::path captures = dir / "captures";
  ArtThread t(captures);
  t.system->state_pictures["A.iso"] = picture(2, 2, 5);
  t.state_picture("/g/B.iso");
  t.game("/g/A.iso");
  t.start();
  const auto r = t.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, fs::path("/g/A.iso"));
  EXPECT_FALSE(r->title_art);
  EXPECT_EQ(r->image.pixels, picture(2, 2, 5).pixels);
  t.stop();
  EXPECT_TRUE(t.nothing_more());
  EXPECT_TRUE(t.system->captured().empty());
  EXPECT_FALSE(fs::exists(dir / "covers"));
}

// Readable captures already on disk are sent as title art without booting. A cover that is missing
// (A) or of another size (C) is replaced, while one of the same byte size (B) is kept even though
// its content differs.
TEST(LabelArt, ReadableCaptureIsSentAndCopiedAsCover) {
  test::TempDir dir;
  const fs::path captures = dir / "captures";
  fs::create_directories(captures);
  const std::string file = png_file(5, 3, PNG_COLOR_TYPE_RGB);
  test::write_file(captures / capture::capture_file_name("ABCD-00001", "/g/A.iso"), file);
  test::write_file(captures / capture::capture_file_name("ABCD-00001", "/g/B.iso"), file);
  test::write_file(captures / capture::capture_file_name("ABCD-00001", "/g/C.iso"), file);
  fs::create_directories(dir / "covers");
  const std::string same_size(file.size(), 'k');
  test::write_file(dir / "covers/B.png", same_size);
  test::write_file(dir / "covers/C.png", "short");

  ArtThread t(captures);
  t.game("/g/A.iso");
  t.game("/g/B.iso");
  t.game("/g/C.iso");
  t.start();
  for (const char* name : {"/g/A.iso", "/g/B.iso", "/g/C.iso"}) {
    const auto r = t.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, fs::path(name));
    EXPECT_TRUE(r->title_art);
    EXPECT_EQ(r->image.pixels, decode(file)->pixels);
  }
  t.stop();
  EXPECT_EQ(test::read_file(dir / "covers/A.png"), file);
  EXPECT_EQ(test::read_file(dir / "covers/B.png"), same_size);  // same size: taken as current
  EXPECT_EQ(test::read_file(dir / "covers/C.png"), file);
  // No temporary file is left beside the written cover.
  EXPECT_FALSE(fs::exists(dir / "covers/A.png.tmp"));
  EXPECT_TRUE(t.system->captured().empty());
}

// Cut, palette and oversized captures can't be used, so those game requests need a boot and wait:
// both S answers from state pictures come first, then the boots in request order. Each boot
// overwrites the unusable capture with the system's 4 x 2 PNG and copies it as the cover.
TEST(LabelArt, UnusableCapturesBootAgainAfterEveryWaitingRequest) {
  test::TempDir dir;
  const fs::path captures = dir / "captures";
  fs::create_directories(captures);
  const std::string good = png_file(5, 3, PNG_COLOR_TYPE_RGB);
  const fs::path cut = captures / capture::capture_file_name("ABCD-00001", "/g/Cut.iso");
  const fs::path palette = captures / capture::capture_file_name("ABCD-00001", "/g/Pal.iso");
  const fs::path huge = captures / capture::capture_file_name("ABCD-00001", "/g/Huge.iso");
  test::write_file(cut, good.substr(0, good.size() / 2));
  test::write_file(palette, png_file(5, 3, PNG_COLOR_TYPE_PALETTE));
  test::write_file(huge, claiming_size(good, 100'000, 100'000));

  ArtThread t(captures);
  t.system->state_pictures["S.iso"] = picture(1, 1, 1);
  t.game("/g/Cut.iso");
  t.game("/g/Pal.iso");
  t.game("/g/Huge.iso");
  t.game("/g/S.iso");
  t.state_picture("/g/S.iso");
  t.start();
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    const auto r = t.next();
    ASSERT_TRUE(r) << i;
    order.push_back(r->path.filename().string() + (r->title_art ? " title" : " state"));
  }
  t.stop();
  EXPECT_EQ(order, (std::vector<std::string>{"S.iso state", "S.iso state", "Cut.iso title", "Pal.iso title",
                                             "Huge.iso title"}));
  const std::string written = png_file(4, 2, PNG_COLOR_TYPE_RGB);
  for (const fs::path& p : {cut, palette, huge}) EXPECT_EQ(test::read_file(p), written) << p;
  EXPECT_EQ(test::read_file(dir / "covers/Cut.png"), written);
}

// A failing capture warns with its error chain and a non-Error exception warns as panicked;
// neither ends the thread, which still answers the later request.
TEST(LabelArt, FailedCapturesWarnAndTheThreadGoesOn) {
  test::TempDir dir;
  ArtThread t(dir / "captures");
  t.system->outcomes["Fail.iso"] = CapturingSystem::Fails;
  t.system->outcomes["Boom.iso"] = CapturingSystem::Panics;
  t.system->state_pictures["S.iso"] = picture(1, 1, 1);
  testing::internal::CaptureStderr();
  t.game("/g/Fail.iso");
  t.game("/g/Boom.iso");
  t.start();
  // Polls for up to about two seconds until both captures have begun.
  for (int i = 0; i < 2000 && t.system->captured().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  // Sent after the second capture began, so answered only after its warning.
  t.state_picture("/g/S.iso");
  const auto r = t.next();
  t.stop();
  const std::string warnings = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, fs::path("/g/S.iso"));
  EXPECT_EQ(t.system->captured(), (std::vector<std::string>{"Fail.iso", "Boom.iso"}));
  EXPECT_EQ(warnings,
            "warning: title capture for /g/Fail.iso: booting: no title screen\n"
            "warning: title capture for /g/Boom.iso panicked\n");
  // Neither failed capture sent a result.
  EXPECT_TRUE(t.nothing_more());
}

// With no captures folder, a game without a state picture (A) gets no result and nothing is
// booted.
TEST(LabelArt, WithoutCapturesFolderOnlyStatePictures) {
  ArtThread t(std::nullopt);
  t.system->state_pictures["S.iso"] = picture(1, 1, 1);
  t.game("/g/A.iso");
  t.game("/g/S.iso");
  t.start();
  const auto r = t.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, fs::path("/g/S.iso"));
  t.stop();
  EXPECT_TRUE(t.nothing_more());
  EXPECT_TRUE(t.system->captured().empty());
}

}  // namespace
}  // namespace tovrane
