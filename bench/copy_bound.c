/* The memory bound of a two-buffer step: a copy of one grid's bytes into the other per step,
 * split over OpenMP threads by rows as a step would be; prints the seconds it took.
 *   copy_bound NCOLS NROWS STEPS   (threads from OMP_NUM_THREADS) */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const long nx = atol(argv[1]), ny = atol(argv[2]), steps = atol(argv[3]);
    float* from = malloc(sizeof(float) * nx * ny);
    float* to = malloc(sizeof(float) * nx * ny);
#pragma omp parallel for schedule(static)
    for (long j = 0; j < ny; ++j) {  /* first touch by the thread that copies the row later */
        memset(from + j * nx, 0, sizeof(float) * nx);
        memset(to + j * nx, 0, sizeof(float) * nx);
    }
    const double start = omp_get_wtime();
    for (long step = 0; step < steps; ++step) {
#pragma omp parallel for schedule(static)
        for (long j = 0; j < ny; ++j) memcpy(to + j * nx, from + j * nx, sizeof(float) * nx);
        float* swap = from; from = to; to = swap;
    }
    printf("%.6f %g\n", omp_get_wtime() - start, (double)from[nx * ny / 2]);
    return 0;
}
