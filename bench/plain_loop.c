/* The baseline a modeller would write first: the same rule cell by cell over the whole grid
 * every step, snapshots with fprintf("%g "). Its files must equal inundra's byte for byte.
 *   plain_loop CASE_DIR OUTPUT_DIR */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static float step_cell(const float* h, int i, int j, int nx, int ny) {
    const float* row = h + (long)j * nx;
    float sum = 0.0f;
    if (i >= 1) sum = sum + row[i - 1];
    if (i < nx - 1) sum = sum + row[i + 1];
    if (j >= 1) sum = sum + row[i - nx];
    if (j < ny - 1) sum = sum + row[i + nx];
    float centre = row[i];
    float numerator = fmaf(centre, -4.0f, sum);
    float lap = numerator / (1.0f * 1.0f);
    float rate = 1.0f * 0.01f;
    float next = fmaf(rate, lap, centre);
    return next < 0.0f ? 0.0f : next;
}

static void save(const char* path, const float* h, int nx, int ny) {
    FILE* file = fopen(path, "w");
    if (!file) { perror(path); exit(1); }
    fprintf(file, "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n", nx, ny);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) fprintf(file, "%g ", (double)h[(long)j * nx + i]);
        fputc('\n', file);
    }
    fclose(file);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char path[4096];
    snprintf(path, sizeof path, "%s/config.json", argv[1]);
    FILE* config = fopen(path, "r");
    int steps = 100;
    if (config) { if (fscanf(config, " { \"num_steps\" : %d", &steps) != 1) steps = 100; fclose(config); }
    snprintf(path, sizeof path, "%s/dem.asc", argv[1]);
    FILE* dem = fopen(path, "r");
    int nx = 0, ny = 0;
    if (!dem || fscanf(dem, "%*s %d %*s %d", &nx, &ny) != 2) return 1;
    fclose(dem);  /* only the size is used */
    float* h = calloc((size_t)nx * ny, sizeof(float));
    float* next = calloc((size_t)nx * ny, sizeof(float));
    h[(long)(nx / 2) * ny + ny / 2] = 10.0f;
    for (int step = 0; step < steps; ++step) {
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) next[(long)j * nx + i] = step_cell(h, i, j, nx, ny);
        float* swap = h; h = next; next = swap;
        if (step % 50 == 0) {
            snprintf(path, sizeof path, "%s/h_%d.asc", argv[2], 10 * step);
            save(path, h, nx, ny);
        }
    }
    snprintf(path, sizeof path, "%s/h_final.asc", argv[2]);
    save(path, h, nx, ny);
    return 0;
}
