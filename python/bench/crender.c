/* The C API's side of the Python benchmark: renders SECONDS of a module's
 * song (looping) in blocks of BLOCK frames (4096 by default) in a model, ROUNDS times, and prints
 * the best round's processor time in seconds (the time this thread ran, so
 * that other programs on the machine count less). */
#include <fcreplay/fcreplay.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: crender MODULE MODEL SECONDS ROUNDS int16|float32 [BLOCK]\n");
    return 2;
  }
  const int model = !strcmp(argv[2], "a500")    ? FCREPLAY_MODEL_A500
                    : !strcmp(argv[2], "a1200") ? FCREPLAY_MODEL_A1200
                                                : FCREPLAY_MODEL_EXACT;
  const size_t total = (size_t)atol(argv[3]) * FCREPLAY_DEFAULT_SAMPLE_RATE;
  const int rounds = atoi(argv[4]);
  const int floats = !strcmp(argv[5], "float32");
  const size_t block = argc == 7 ? (size_t)atol(argv[6]) : 4096;
  int16_t *pcm = malloc(2 * block * sizeof *pcm);
  float *fpcm = malloc(2 * block * sizeof *fpcm);
  if (!pcm || !fpcm || block == 0)
    return 1;
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    fcreplay_error error;
    fcreplay_player *player = fcreplay_create_from_file(argv[1], &error);
    if (!player) {
      fprintf(stderr, "crender: %s: %s\n", argv[1], error.message);
      return 1;
    }
    fcreplay_set_render_model(player, model);
    const double start = now();
    for (size_t done = 0; done < total;) {
      const size_t want = total - done < block ? total - done : block;
      done +=
          floats ? fcreplay_render_float(player, fpcm, want) : fcreplay_render(player, pcm, want);
    }
    const double took = now() - start;
    if (took < best)
      best = took;
    fcreplay_destroy(player);
  }
  free(pcm);
  free(fpcm);
  printf("%.6f\n", best);
  return 0;
}
