// The wrappers in front of fake DirectX objects: whole logs of short
// recordings through each presentation path, the frames in the AVI file and
// in bitmap files, the sound, and the slots that unwrap or substitute.
#include <gtest/gtest.h>

#include "capture_fakes.h"
#include "capture_test_kit.h"
#include "draw_wrappers.h"
#include "sound_capture.h"
#include "surface_capture.h"

namespace {

using capture_test::Bytes;
using capture_test::FakeDraw;
using capture_test::FakeSound;
using capture_test::FakeSurface;
using namespace test_support;

DDSURFACEDESC primary_desc() {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;  // other bits too
  return d;
}

// The size flags matter as much as the size: they mark the width and height as valid for whoever
// reads the descriptor.
DDSURFACEDESC offscreen_desc(DWORD w, DWORD h) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = w;
  d.dwHeight = h;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  return d;
}

// Puts real wrappers in front of fake objects and checks both ends: what the fakes received, and
// what reached the log and the files. The fakes are listed in creation order, so surfaces[0] is
// the first surface made, usually the primary. The member order counts as well, since rig_ is
// built from a path inside dir_.
class Wrappers : public ::testing::Test {
 protected:
  Wrappers() : rig_(dir_.file("log.txt")) {}
  morvix::TCaptureLibrary& lib() { return rig_.library; }
  // The library as the start-up leaves it for `capture` (".avi", or bitmap mode).
  void start(const std::string& capture, bool avi = true) {
    // Done by hand because these tests skip the start-up and its parameters. The base ends in a
    // slash so that file names can be appended, and the folder is needed in bitmap mode only,
    // where the capture file itself is a .wav for the sound.
    lib().settings.save_to_avi = avi;
    lib().settings.capture_base = dir_.file(capture) + ".bmps/";
    if (!avi) morvix::make_folder(lib().settings.capture_base);
    ASSERT_EQ(lib().avi.open_capture_file(dir_.file(capture) + (avi ? ".avi" : ".wav")), 0);
  }
  // The wrapper deletes itself on release, so the caller has to release it and must not delete it.
  IDirectDraw* draw() { return new morvix::MyIDirectDraw(lib(), &fake_draw_); }
  // Goes through the wrapper's CreateSurface, so the result is itself a wrapper. The descriptor is
  // a copy because the call needs an address.
  IDirectDrawSurface* create(IDirectDraw* dd, DDSURFACEDESC desc) {
    IDirectDrawSurface* s = nullptr;
    EXPECT_EQ(dd->CreateSurface(&desc, &s, nullptr), DD_OK);
    return s;
  }

  TempDir dir_;
  capture_test::TLibraryRig rig_;
  FakeDraw fake_draw_;
};

// A blit to the primary is the moment a frame is shown, so the capture reads the source surface
// there. The test follows three frames through the fakes, the log and the finished AVI file.
TEST_F(Wrappers, BltPathRecordsEveryFrameAndLogsItWhole) {
  start("blt");
  IDirectDraw* dd = draw();
  // The creation order fixes the numbers in the log: the draw object is 1, the primary 2 and the
  // picture 3.
  IDirectDrawSurface* primary = create(dd, primary_desc());
  IDirectDrawSurface* picture = create(dd, offscreen_desc(64, 48));
  FakeSurface& real_primary = *fake_draw_.surfaces[0];
  FakeSurface& real_picture = *fake_draw_.surfaces[1];
  DDPIXELFORMAT format{};
  format.dwSize = sizeof format;
  ASSERT_EQ(primary->GetPixelFormat(&format), DD_OK);
  // The real surface reports 5-6-5 (F800-07E0-001F), but the host is told 5-5-5, so it draws in
  // the layout that is recorded. The bit count stays 16.
  EXPECT_EQ(format.dwRBitMask, 0x7C00u);
  EXPECT_EQ(format.dwGBitMask, 0x03E0u);
  EXPECT_EQ(format.dwBBitMask, 0x001Fu);
  EXPECT_EQ(format.dwRGBBitCount, 16u);
  std::vector<Bytes> shown;
  for (int frame = 1; frame <= 3; ++frame) {
    real_picture.paint(frame);
    // Kept before the blit and in top-down order, which is how the decoder returns the frame
    // later.
    shown.push_back(real_picture.rows_top_down(0, 0, 64, 48));
    EXPECT_EQ(primary->Blt(nullptr, picture, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  }
  EXPECT_EQ(rig_.host.frame_flag, 1);
  // The real primary received the real source, never the wrapper.
  ASSERT_EQ(real_primary.blt_sources.size(), 3u);
  EXPECT_EQ(real_primary.blt_sources[0], &real_picture);
  EXPECT_EQ(picture->Release(), 5u);  // the real object's count, and the wrapper is gone
  EXPECT_EQ(primary->Release(), 5u);  // closes the AVI file
  EXPECT_EQ(dd->Release(), 3u);
  EXPECT_FALSE(lib().avi.file_open());
  EXPECT_EQ(lib().counters.frame_counter, 3);
  // Counts the objects created, not those alive: it is still 3 after all three wrappers are gone.
  EXPECT_EQ(lib().counters.object_count, 3);

  // The pitch is 136 bytes although 64 pixels take only 128, so a copy that ignored the 8 bytes of
  // padding would skew the picture. The palette note appears within the first frame's line and not
  // for later frames. The line on missing sound comes before the primary's end, because its
  // release closes the file.
  EXPECT_EQ(rig_.log_text(),
            "MyIDirectDraw(1): Stub object created\n"
            "MyIDirectDrawSurface(2): Stub object created (primary surface)\n"
            "MyIDirectDrawSurface(3): Stub object created \n"
            "MyIDirectDrawSurface(2): PixelFormat requested\n"
            "\tDirectX said: 16 bits, mask: F800-07E0-001F \n"
            "\tWe substitute: 5-5-5\n"
            "MyIDirectDrawSurface(2).Blt Locked Pitch=136 Width=64 Height=48Frame 1: palette changed\n"
            "... Unlocked\n"
            "MyIDirectDrawSurface(2).Blt Locked Pitch=136 Width=64 Height=48... Unlocked\n"
            "MyIDirectDrawSurface(2).Blt Locked Pitch=136 Width=64 Height=48... Unlocked\n"
            "MyIDirectDrawSurface(3): Stub Destroyed\n"
            "No sound recorded: " + dir_.file("blt.avi") + " has no audio stream\n"
            "MyIDirectDrawSurface(2): Stub Destroyed\n"
            "MyIDirectDraw(1): Stub Destroyed\n");
  // The file can be decoded only now, after the primary's release has closed it.
  const auto frames = decode_frames(dir_.file("blt.avi"), "rgb555le");
  ASSERT_EQ(frames.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[i], shown[i]) << "frame " << i + 1;
}

// Here the host draws straight into the primary, so there is no source surface to read. Lock
// stores where the pixels are, and Unlock copies the picture from the middle of the screen before
// the host goes on.
TEST_F(Wrappers, LockPathRecordsTheCentredPicture) {
  start("lock");
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  // Nothing is drawn from this surface. Its creation alone tells the library that frames are 320 x
  // 240.
  IDirectDrawSurface* geometry = create(dd, offscreen_desc(320, 240));  // the frame size
  FakeSurface& screen = *fake_draw_.surfaces[0];
  std::vector<Bytes> shown;
  for (int frame = 1; frame <= 2; ++frame) {
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(primary->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    screen.paint(frame, 160, 120, 320, 240);  // centred: x = (640 - 320) / 2, y = 240 - 240 / 2
    shown.push_back(screen.rows_top_down(160, 120, 320, 240));
    EXPECT_EQ(primary->Unlock(desc.lpSurface), DD_OK);
  }
  // The offset points at the picture's bottom row, because frames are stored bottom-up: 120 rows
  // above the picture plus 239 within it, at 1280 bytes each, then 160 pixels of 2 bytes.
  EXPECT_EQ(lib().surface.start_offset, 459840);  // (120 + 239) * 1280 + 320
  geometry->Release();
  primary->Release();
  dd->Release();
  EXPECT_EQ(rig_.log_text(),
            "MyIDirectDraw(1): Stub object created\n"
            "MyIDirectDrawSurface(2): Stub object created (primary surface)\n"
            "MyIDirectDrawSurface(3): Stub object created \n"
            "MyIDirectDrawSurface(2).Lock surfdesc stored: (640,480), Pitch=1280 Ok\n"
            "MyIDirectDrawSurface(2).Unlock Frame 1: palette changed\n"
            "ok\n"
            "MyIDirectDrawSurface(2).Lock surfdesc stored: (640,480), Pitch=1280 Ok\n"
            "MyIDirectDrawSurface(2).Unlock ok\n"
            "MyIDirectDrawSurface(3): Stub Destroyed\n"
            "No sound recorded: " + dir_.file("lock.avi") + " has no audio stream\n"
            "MyIDirectDrawSurface(2): Stub Destroyed\n"
            "MyIDirectDraw(1): Stub Destroyed\n");
  const auto frames = decode_frames(dir_.file("lock.avi"), "rgb555le");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], shown[0]);
  EXPECT_EQ(frames[1], shown[1]);
}

TEST_F(Wrappers, BitmapModeWritesNumberedFilesInSubfolders) {
  start("bmp", false);
  // The counter is raised before a frame is written, so 0xFE makes the next frame 0x00FF.
  lib().counters.frame_counter = 0xFF - 1;  // frames 0x00FF and 0x0100 fall into two subfolders
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  IDirectDrawSurface* picture = create(dd, offscreen_desc(32, 16));
  FakeSurface& real_picture = *fake_draw_.surfaces[1];
  std::vector<Bytes> shown;
  for (int frame = 1; frame <= 2; ++frame) {
    real_picture.paint(frame);
    shown.push_back(real_picture.rows_top_down(0, 0, 32, 16));
    ASSERT_EQ(primary->Blt(nullptr, picture, nullptr, 0, nullptr), DD_OK);
  }
  picture->Release();
  primary->Release();
  dd->Release();
  const std::string base = dir_.file("bmp.bmps/");
  // The upper digits of the number name the subfolder: 0x00FF goes to 00 and 0x0100 to 01.
  for (const auto& [path, index] : {std::pair{base + "00/00FF.bmp", 0}, std::pair{base + "01/0100.bmp", 1}}) {
    const Bytes file = read_file(path);
    // 14 bytes of file header, 40 of picture header and 32 * 2 * 16 = 1024 of pixels make 1078.
    ASSERT_EQ(file.size(), 54u + 32 * 2 * 16) << path;
    // The fields at offsets 2, 18, 22 and 28 are the file size, width, height and bits per pixel.
    // A positive height means bottom-up rows.
    EXPECT_EQ(le32(&file[2]), file.size());
    EXPECT_EQ(le32(&file[18]), 32u);
    EXPECT_EQ(le32(&file[22]), 16u);
    EXPECT_EQ(le16(&file[28]), 16u);
    const auto decoded = decode_frames(path, "rgb555le");
    ASSERT_EQ(decoded.size(), 1u) << path;
    EXPECT_EQ(decoded[0], shown[index]) << path;
  }
  // The bitmap path logs neither pitch nor size, so its line differs from the one in AVI mode.
  const std::string log = rig_.log_text();
  EXPECT_NE(log.find("MyIDirectDrawSurface(2).Blt Locked ... Unlocked\n"), std::string::npos) << log;
}

TEST_F(Wrappers, DecimalNumbersWithoutSubfolders) {
  lib().settings.hex_frame_numbers = false;
  lib().settings.bitmap_subfolders = false;
  start("dec", false);
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  IDirectDrawSurface* picture = create(dd, offscreen_desc(16, 8));
  primary->Blt(nullptr, picture, nullptr, 0, nullptr);
  // Decimal names have six digits, hexadecimal ones four, and numbering starts at 1.
  EXPECT_TRUE(file_exists(dir_.file("dec.bmps/000001.bmp")));
  // A number above 0xFFFF grows to a fifth digit instead of wrapping, so later files cannot
  // overwrite earlier ones.
  EXPECT_EQ(morvix::frame_number_text(0x10000, true), "10000");
  picture->Release();
  primary->Release();
  dd->Release();
}

// The counter follows what the host showed, not what was stored. A skipped frame therefore leaves
// a gap in the AVI file's timing, and the frames after it stay at their proper time.
TEST_F(Wrappers, FramesThatCannotBeReadAreCountedButNotCaptured) {
  start("gaps");
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  IDirectDrawSurface* picture = create(dd, offscreen_desc(16, 8));
  FakeSurface& real_picture = *fake_draw_.surfaces[1];
  primary->Blt(nullptr, picture, nullptr, 0, nullptr);        // frame 1
  primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr);  // frame 2: a colour fill
  real_picture.lock_result = DDERR_SURFACEBUSY;
  // The failed lock belongs to the capture alone. The host's own blit must still go through and
  // return success.
  EXPECT_EQ(primary->Blt(nullptr, picture, nullptr, 0, nullptr), DD_OK);  // frame 3: lock fails
  real_picture.lock_result = DD_OK;
  picture->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr);  // not the primary: not counted
  primary->Blt(nullptr, picture, nullptr, 0, nullptr);  // frame 4
  EXPECT_EQ(lib().counters.frame_counter, 4);
  picture->Release();
  primary->Release();
  dd->Release();
  const std::string log = rig_.log_text();
  // A blit that captures nothing ends its log entry without a line end. Frames 2 and 3, the blit
  // to the picture and frame 4 thus share one line.
  EXPECT_NE(log.find("Unlocked\nMyIDirectDrawSurface(2).Blt MyIDirectDrawSurface(2).Blt "
                     "MyIDirectDrawSurface(3).Blt MyIDirectDrawSurface(2).Blt Locked"),
            std::string::npos)
      << log;
  // Packet times are read instead of decoded frames, because only they reveal the gaps.
  const std::string packets = run({"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0",
                                   dir_.file("gaps.avi")})
                                  .out;
  // The time is the frame number less one: frames 1 and 4 are stored, frames 2 and 3 are missing.
  EXPECT_EQ(packets, "0\n3\n");
}

TEST_F(Wrappers, LargerFramesGrowTheFrameBufferAndPicturesOutsideTheSurfaceAreSkipped) {
  start("grow");
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  // The primary's creation already provides one full screen: 640 * 480 * 2 bytes.
  EXPECT_EQ(lib().surface.frame_buffer.size(), 614400u);
  IDirectDrawSurface* big = create(dd, offscreen_desc(800, 600));
  fake_draw_.surfaces[1]->paint(1);
  ASSERT_EQ(primary->Blt(nullptr, big, nullptr, 0, nullptr), DD_OK);
  // The larger frame needs 800 * 600 * 2 = 960000 bytes, so the buffer must grow before the copy.
  EXPECT_GE(lib().surface.frame_buffer.size(), 960000u);
  // An 800 x 600 picture cannot lie centred in the 640 x 480 primary: not read.
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  primary->Lock(nullptr, &desc, 0, nullptr);
  // Centring would put the left edge at (640 - 800) / 2 = -80. The capture skips the picture,
  // while the host's Unlock still succeeds and the frame is counted.
  EXPECT_EQ(primary->Unlock(desc.lpSurface), DD_OK);
  EXPECT_EQ(lib().counters.frame_counter, 2);
  big->Release();
  primary->Release();
  dd->Release();
  const auto frames = decode_frames(dir_.file("grow.avi"), "rgb555le");
  // Two frames were counted but only the blitted one was stored.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], fake_draw_.surfaces[1]->rows_top_down(0, 0, 800, 600));
}

TEST_F(Wrappers, PassedOnSlotsAndUnwrapping) {
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  FakeSurface& real_primary = *fake_draw_.surfaces[0];
  IDirectDrawPalette* palette = nullptr;
  ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT, nullptr, &palette, nullptr), DD_OK);
  // The real surface knows nothing of wrappers, so it must be given the real palette. A null has
  // nothing to unwrap and is passed on as null.
  EXPECT_EQ(primary->SetPalette(palette), DD_OK);
  EXPECT_EQ(primary->SetPalette(nullptr), DD_OK);
  ASSERT_EQ(real_primary.palettes.size(), 2u);
  EXPECT_EQ(real_primary.palettes[0], fake_draw_.palettes[0]);
  EXPECT_EQ(real_primary.palettes[1], nullptr);
  // Slots without a task reach the real object with their arguments.
  LPVOID answer = nullptr;
  dd->QueryInterface(IID_IDirectDraw, &answer);
  primary->Flip(nullptr, 0);
  primary->IsLost();
  EXPECT_EQ(fake_draw_.calls.back(), "QueryInterface");
  // Flip came before IsLost, so it is the last call but one.
  EXPECT_EQ(real_primary.calls[real_primary.calls.size() - 2], "Flip");
  EXPECT_EQ(real_primary.calls.back(), "IsLost");
  // A failed creation makes no wrapper and leaves a null.
  fake_draw_.create_result = DDERR_OUTOFMEMORY;
  DDSURFACEDESC desc = offscreen_desc(8, 8);
  // Starts as a non-null pointer, so the null found afterwards must have been written by the
  // failed call.
  IDirectDrawSurface* none = reinterpret_cast<IDirectDrawSurface*>(&desc);
  EXPECT_EQ(dd->CreateSurface(&desc, &none, nullptr), DDERR_OUTOFMEMORY);
  EXPECT_EQ(none, nullptr);
  // Draw object, primary and palette. The failed creation used up no number.
  EXPECT_EQ(lib().counters.object_count, 3);
  palette->Release();
  primary->Release();
  dd->Release();
  // The slots that are merely passed on leave no line, and without an open capture file the
  // primary's release says nothing about sound.
  EXPECT_EQ(rig_.log_text(),
            "MyIDirectDraw(1): Stub object created\n"
            "MyIDirectDrawSurface(2): Stub object created (primary surface)\n"
            "MyIDirectDrawPalette(3): Stub object created\n"
            "MyIDirectDrawPalette(3): Stub Destroyed\n"
            "MyIDirectDrawSurface(2): Stub Destroyed\n"
            "MyIDirectDraw(1): Stub Destroyed\n");
}

// With saving off nothing is converted or captured, so the host has to see the real pixel format,
// even one the capture could not store.
TEST_F(Wrappers, PixelFormatPassesThroughWithoutSaving) {
  lib().settings.save_enabled = false;
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  // Changed after the creation, so the wrapper has to ask the real surface at the time of the
  // call.
  fake_draw_.surfaces[0]->bits = 32;
  DDPIXELFORMAT format{};
  primary->GetPixelFormat(&format);
  EXPECT_EQ(format.dwRBitMask, 0xFF0000u);
  primary->Blt(nullptr, nullptr, nullptr, 0, nullptr);
  primary->Release();
  dd->Release();
  EXPECT_EQ(rig_.host.frame_flag, 0);  // only set while saving
  // The blit's entry has no line end, as nothing was captured, so the primary's last message
  // follows on the same line.
  EXPECT_EQ(rig_.log_text(),
            "MyIDirectDraw(1): Stub object created\n"
            "MyIDirectDrawSurface(2): Stub object created (primary surface)\n"
            "MyIDirectDrawSurface(2): PixelFormat requested\n"
            "\tDirectX said: 32 bits, mask: FF0000-FF00-00FF \n"
            "\tPassing through\n"
            "MyIDirectDrawSurface(2).Blt MyIDirectDrawSurface(2): Stub Destroyed\n"
            "MyIDirectDraw(1): Stub Destroyed\n");
}

// A log on a full disk and a bitmap folder that does not exist: the host's
// calls still succeed and later frames are still recorded.
TEST_F(Wrappers, FailingLogAndBitmapWritesNeverDisturbTheHost) {
  // Opening this Linux device works, but writing to it fails as on a full disk. The failures thus
  // come in the middle of the host's calls and not at the start.
  lib().log.open("/dev/full");
  lib().settings.save_to_avi = false;
  lib().settings.bitmap_subfolders = false;
  lib().settings.capture_base = dir_.file("missing.bmps/");  // never created
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  IDirectDrawSurface* picture = create(dd, offscreen_desc(16, 8));
  // Frame 1 by blit and frame 2 by Lock and Unlock: both paths meet the missing folder.
  EXPECT_EQ(primary->Blt(nullptr, picture, nullptr, 0, nullptr), DD_OK);
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  EXPECT_EQ(primary->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_EQ(primary->Unlock(desc.lpSurface), DD_OK);
  morvix::make_folder(lib().settings.capture_base);
  EXPECT_EQ(primary->Blt(nullptr, picture, nullptr, 0, nullptr), DD_OK);
  // Failed frames still use up their numbers, so the first file that can be written is number 3.
  // The doubled slash means the same path as a single one.
  EXPECT_TRUE(file_exists(dir_.file("missing.bmps//0003.bmp")));
  EXPECT_EQ(picture->Release(), 5u);
  EXPECT_EQ(primary->Release(), 5u);
  EXPECT_EQ(dd->Release(), 3u);
  EXPECT_EQ(lib().counters.frame_counter, 3);
}

// What Lock stored is good for one Unlock only. Afterwards, or when Lock failed, the address may
// no longer be valid, so the frame is counted but not read.
TEST_F(Wrappers, UnlockWithoutLockReadsNothing) {
  start("nolock");
  IDirectDraw* dd = draw();
  IDirectDrawSurface* primary = create(dd, primary_desc());
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  primary->Lock(nullptr, &desc, 0, nullptr);
  primary->Unlock(desc.lpSurface);  // frame 1, captured
  primary->Unlock(nullptr);         // frame 2: no Lock before it
  // Only the fake's answer changes. The description from the first, successful Lock must not be
  // used again.
  fake_draw_.surfaces[0]->lock_result = DDERR_SURFACEBUSY;
  primary->Lock(nullptr, &desc, 0, nullptr);
  primary->Unlock(nullptr);  // frame 3: the Lock failed
  EXPECT_EQ(lib().counters.frame_counter, 3);
  primary->Release();
  dd->Release();
  const std::string packets = run({"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0",
                                   dir_.file("nolock.avi")})
                                  .out;
  // Only frame 1 was stored, at time 0, though three frames were counted.
  EXPECT_EQ(packets, "0\n");
}

// The block size must be set before the byte rate that uses it. For 22050 Hz, 2 channels and 16
// bits that is 2 * 16 / 8 = 4 bytes, and 88200 bytes per second.
WAVEFORMATEX pcm(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

// The sound is taken from what the host hands to Unlock, in the order of those calls. The play
// position plays no part, and only data unlocked while the gate is open is recorded.
TEST_F(Wrappers, SoundIsRecordedInUnlockOrderWhileTheGateIsOpen) {
  start("sound");
  FakeSound fake_sound;
  IDirectSound* ds = new morvix::MyIDirectSound(lib(), &fake_sound);
  DSBUFFERDESC primary_buffer{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  // With the volume flag added, the log calls this a secondary buffer although the primary flag is
  // set. Only the plain descriptor above is logged as primary.
  DSBUFFERDESC volume_buffer{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr};
  WAVEFORMATEX format = pcm(22050, 2, 16);
  DSBUFFERDESC secondary{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, 88200, 0, &format};
  IDirectSoundBuffer *b1 = nullptr, *b2 = nullptr, *b3 = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primary_buffer, &b1, nullptr), DS_OK);
  ASSERT_EQ(ds->CreateSoundBuffer(&volume_buffer, &b2, nullptr), DS_OK);
  ASSERT_EQ(ds->CreateSoundBuffer(&secondary, &b3, nullptr), DS_OK);
  // The two descriptors before it have no format. The third one's sets the AVI file's sound
  // stream.
  EXPECT_EQ(lib().avi.sample_rate, 22050);
  EXPECT_EQ(lib().avi.block_align, 4);
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  b3->GetCaps(&caps);
  Bytes a(4000), b(400), c(800);
  // Each block gets its own step and start value, so swapped, repeated or missing blocks would
  // show in the decoded sound.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 3);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 5 + 1);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 7 + 2);
  EXPECT_EQ(b3->Unlock(a.data(), 4000, b.data(), 400), DS_OK);  // wraps around the buffer's end
  rig_.host.sound_gate = 0;
  b3->Unlock(c.data(), 800, nullptr, 0);  // silence padding: not recorded
  rig_.host.sound_gate = 1;
  b3->Unlock(c.data(), 800, nullptr, 0);
  // 4000 + 400 + 800 bytes. The 800 unlocked behind the closed gate are not counted.
  EXPECT_EQ(lib().counters.sound_bytes, 5200);
  EXPECT_EQ(fake_sound.buffers[2]->calls.back(), "Unlock 800 0");
  b3->Release();
  b2->Release();
  b1->Release();
  ds->Release();
  // No primary surface exists here whose release would close the file, so the test does it before
  // decoding.
  lib().avi.close_capture_file();
  EXPECT_EQ(rig_.log_text(),
            "MyIDirectSound(1): Stub object created\n"
            "MyIDirectSound(1).CreateSoundBuffer called. 0 bytes requested\n"
            "MyIDirectSoundBuffer(2): Stub object created (primary buffer)\n"
            "MyIDirectSound(1).CreateSoundBuffer called. 0 bytes requested\n"
            "MyIDirectSoundBuffer(3): Stub object created (secondary buffer)\n"
            "MyIDirectSound(1).CreateSoundBuffer called. 88200 bytes requested\n"
            "MyIDirectSoundBuffer(4): Stub object created (secondary buffer)\n"
            "MyIDirectSoundBuffer(4).GetCaps: Buff Size=88200 bytes\n"
            "MyIDirectSoundBuffer(4): Stub destroyed\n"
            "MyIDirectSoundBuffer(3): Stub destroyed\n"
            "MyIDirectSoundBuffer(2): Stub destroyed\n"
            "MyIDirectSound(1): Stub destroyed\n");
  // Both parts of the wrapped Unlock, then the later block once. The gated copy must be absent.
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(decode_audio_s16(dir_.file("sound.avi")), expected);
  const std::string probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels",
                                 "-of", "default=nw=1", dir_.file("sound.avi")})
                                .out;
  EXPECT_EQ(probe, "sample_rate=22050\nchannels=2\n");
}

// The fake host's gate is open from the start and a capture file is open too, so the save setting
// alone keeps the sound out.
TEST_F(Wrappers, NoSaveRecordsNoSoundWhateverTheGate) {
  lib().settings.save_enabled = false;
  start("nosave");
  FakeSound fake_sound;
  IDirectSound* ds = new morvix::MyIDirectSound(lib(), &fake_sound);
  WAVEFORMATEX format = pcm(11025, 1, 8);
  DSBUFFERDESC secondary{sizeof(DSBUFFERDESC), 0, 11025, 0, &format};
  IDirectSoundBuffer* buffer = nullptr;
  ds->CreateSoundBuffer(&secondary, &buffer, nullptr);
  Bytes data(100, 7);
  buffer->Unlock(data.data(), 100, nullptr, 0);
  EXPECT_EQ(lib().counters.sound_bytes, 0);
  buffer->Release();
  ds->Release();
}

}  // namespace
