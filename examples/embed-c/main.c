/* Renders a Future Composer module to a 16-bit stereo WAV file through the
 * fcreplay library's C API:
 *
 *   embed-c MODULE OUT.wav [SECONDS]
 *
 * Without SECONDS it renders one pass of the song (or 3 minutes of a song that
 * does not come to an end). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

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

static void write_wav_header(FILE *out, uint32_t frames) {
  uint32_t data_bytes = frames * 4;
  fwrite("RIFF", 1, 4, out);
  put32(out, 36 + data_bytes);
  fwrite("WAVEfmt ", 1, 8, out);
  put32(out, 16);
  put16(out, 1); /* PCM */
  put16(out, 2); /* stereo */
  put32(out, FCREPLAY_SAMPLE_RATE);
  put32(out, FCREPLAY_SAMPLE_RATE * 4);
  put16(out, 4);
  put16(out, 16);
  fwrite("data", 1, 4, out);
  put32(out, data_bytes);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODULE OUT.wav [SECONDS]\n", argv[0]);
    return 2;
  }
  if (fcreplay_version() / 10000 != FCREPLAY_VERSION_MAJOR) {
    fprintf(stderr, "%s: built for fcreplay %d.x, found %s\n", argv[0], FCREPLAY_VERSION_MAJOR,
            fcreplay_version_string());
    return 1;
  }

  fcreplay_error error;
  fcreplay_player *player = fcreplay_create_from_file(argv[1], &error);
  if (!player) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.message);
    return 1;
  }

  uint64_t frames;
  if (argc > 3) {
    double seconds = strtod(argv[3], NULL);
    if (!(seconds > 0 && seconds <= 3600)) {
      fprintf(stderr, "%s: SECONDS must be above 0 and at most 3600\n", argv[0]);
      fcreplay_destroy(player);
      return 2;
    }
    frames = (uint64_t)(seconds * FCREPLAY_SAMPLE_RATE);
  } else {
    fcreplay_song_length length;
    fcreplay_get_duration(player, 1, 3600, &length);
    frames = length.ends ? length.frames : (uint64_t)180 * FCREPLAY_SAMPLE_RATE;
    fcreplay_set_repeat_count(player, 0); /* one pass, then fcreplay_render gives 0 */
  }

  fcreplay_details details;
  fcreplay_get_details(player, &details);
  printf("%s: %s, %u track steps, rendering %.3f s\n", argv[1],
         details.variant == FCREPLAY_VARIANT_FC14 ? "FC14" : "SMOD", details.track_steps,
         (double)frames / FCREPLAY_SAMPLE_RATE);

  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[2]);
    fcreplay_destroy(player);
    return 1;
  }
  write_wav_header(out, (uint32_t)frames);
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
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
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
