/* Renders a Future Composer module to a 16-bit stereo WAV file through the
 * fcreplay library's C API:
 *
 *   embed-c [-r RATE] MODULE OUT.wav [SECONDS]
 *
 * Without SECONDS it renders one pass of the song (or 3 minutes of a song that
 * does not come to an end). RATE is the output rate, 8000 to 192000 frames
 * per second (44100 by default, the rate of the replay model's exact sound;
 * 48000 suits video and most sound servers). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcreplay/fcreplay.h>

enum { block_frames = 4096 };

static void put16(FILE *out, uint16_t value) {
  fputc(value & 0xFF, out);
  fputc(value >> 8, out);
}

static void put32(FILE *out, uint32_t value) {
  put16(out, (uint16_t)(value & 0xFFFF));
  put16(out, (uint16_t)(value >> 16));
}

static void write_wav_header(FILE *out, uint32_t frames, uint32_t rate) {
  uint32_t data_bytes = frames * 4;
  fwrite("RIFF", 1, 4, out);
  put32(out, 36 + data_bytes);
  fwrite("WAVEfmt ", 1, 8, out);
  put32(out, 16);
  put16(out, 1); /* PCM */
  put16(out, 2); /* stereo */
  put32(out, rate);
  put32(out, rate * 4);
  put16(out, 4);
  put16(out, 16);
  fwrite("data", 1, 4, out);
  put32(out, data_bytes);
}

int main(int argc, char **argv) {
  const char *program = argv[0];
  uint32_t rate = FCREPLAY_DEFAULT_SAMPLE_RATE;
  if (argc > 2 && strcmp(argv[1], "-r") == 0) {
    rate = (uint32_t)strtoul(argv[2], NULL, 10);
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: %s [-r RATE] MODULE OUT.wav [SECONDS]\n", program);
    return 2;
  }
  if (fcreplay_version() / 10000 != FCREPLAY_VERSION_MAJOR) {
    fprintf(stderr, "%s: built for fcreplay %d.x, found %s\n", program, FCREPLAY_VERSION_MAJOR,
            fcreplay_version_string());
    return 1;
  }

  fcreplay_error error;
  fcreplay_player *player = fcreplay_create_from_file(argv[1], &error);
  if (!player) {
    fprintf(stderr, "%s: %s: %s\n", program, argv[1], error.message);
    return 1;
  }
  /* The rate counts every frame from here on: durations, positions and the
   * render. */
  int status = fcreplay_set_sample_rate(player, rate);
  if (status != FCREPLAY_OK) {
    fprintf(stderr, "%s: rate %u Hz: %s (%u to %u Hz)\n", program, (unsigned)rate,
            fcreplay_status_text(status), (unsigned)FCREPLAY_MIN_SAMPLE_RATE,
            (unsigned)FCREPLAY_MAX_SAMPLE_RATE);
    fcreplay_destroy(player);
    return 2;
  }

  uint64_t frames;
  if (argc > 3) {
    double seconds = strtod(argv[3], NULL);
    if (!(seconds > 0 && seconds <= 3600)) {
      fprintf(stderr, "%s: SECONDS must be above 0 and at most 3600\n", program);
      fcreplay_destroy(player);
      return 2;
    }
    frames = (uint64_t)(seconds * rate);
  } else {
    fcreplay_song_length length;
    fcreplay_get_duration(player, 1, 3600, &length);
    frames = length.ends ? length.frames : (uint64_t)180 * rate;
    fcreplay_set_repeat_count(player, 0); /* one pass, then fcreplay_render gives 0 */
  }

  fcreplay_details details;
  fcreplay_get_details(player, &details);
  printf("%s: %s, %u track steps, rendering %.3f s at %u Hz\n", argv[1],
         details.variant == FCREPLAY_VARIANT_FC14 ? "FC14" : "SMOD", details.track_steps,
         (double)frames / rate, (unsigned)rate);

  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "%s: cannot create %s\n", program, argv[2]);
    fcreplay_destroy(player);
    return 1;
  }
  write_wav_header(out, (uint32_t)frames, rate);
  static int16_t block[2 * block_frames];
  for (uint64_t done = 0; done < frames;) {
    size_t want = frames - done < block_frames ? (size_t)(frames - done) : block_frames;
    size_t got = fcreplay_render(player, block, want);
    for (size_t i = 2 * got; i < 2 * want; ++i) /* the end of the song: silence */
      block[i] = 0;
    for (size_t i = 0; i < 2 * want; ++i)
      put16(out, (uint16_t)block[i]);
    done += want;
  }
  int failed = ferror(out);
  failed |= fclose(out) != 0;
  if (failed) {
    fprintf(stderr, "%s: cannot write %s\n", program, argv[2]);
    fcreplay_destroy(player);
    return 1;
  }

  fcreplay_position position;
  fcreplay_get_position(player, &position);
  printf("wrote %s: %llu frames, %u passes of the song\n", argv[2],
         (unsigned long long)position.frames, position.passes);
  fcreplay_destroy(player);
  return 0;
}
