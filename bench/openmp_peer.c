/* What a skilled C user would write for the same rule: two buffers, OpenMP over rows, the
 * interior of each row left to the compiler's vectoriser, the rule's fused operations, snapshots
 * as asc (fprintf %g) or flt (fwrite). Its files must equal inundra's byte for byte.
 *   openmp_peer CASE_DIR OUTPUT_DIR   (threads from OMP_NUM_THREADS) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Diffuses a single 10.0 mound over a grid whose size comes from the case's dem.asc, and writes
   snapshots along the way. Each step reads one buffer, writes the whole of the other and swaps
   them, so a row update never sees a neighbour's new value. The per-cell update is shared by the
   row ends and both interior loops. */
static inline float updated(float centre, float sum) {
    /* A centre of 10 with dry neighbours gives 10 + 0.01 * -40 = 9.6; a dry cell beside it gets
       0.01 * 10 = 0.1. */
    const float next = fmaf(0.01f, fmaf(centre, -4.0f, sum), centre);
    /* A NaN fails the comparison and so passes through unclamped. */
    return next < 0.0f ? 0.0f : next;
}

/* A null above or below marks the grid's edge, where the missing neighbour adds nothing.
   Neighbours are summed left, right, above, below throughout; float addition rounds, so another
   order could change the output bytes. */
static void step_row(const float* restrict above, const float* restrict row,
                     const float* restrict below, float* restrict out, int nx) {
    /* A single column has no side neighbours: row[1] and row[nx - 2] below would fall outside the
       row. */
    if (nx == 1) {
        float sum = 0.0f;
        if (above) sum = sum + above[0];
        if (below) sum = sum + below[0];
        out[0] = updated(row[0], sum);
        return;
    }
    float sum = 0.0f + row[1];
    if (above) sum = sum + above[0];
    if (below) sum = sum + below[0];
    out[0] = updated(row[0], sum);
    /* Testing once per row keeps the branches out of the vectorised loop. */
    if (above && below) {
#pragma omp simd
        for (int i = 1; i < nx - 1; ++i)
            out[i] = updated(row[i], ((0.0f + row[i - 1]) + row[i + 1]) + above[i] + below[i]);
    } else {
        for (int i = 1; i < nx - 1; ++i) {
            float s = (0.0f + row[i - 1]) + row[i + 1];
            if (above) s = s + above[i];
            if (below) s = s + below[i];
            out[i] = updated(row[i], s);
        }
    }
    sum = 0.0f + row[nx - 2];
    if (above) sum = sum + above[nx - 1];
    if (below) sum = sum + below[nx - 1];
    out[nx - 1] = updated(row[nx - 1], sum);
}

static void save(const char* folder, long label, int flt, const float* h, int nx, int ny) {
    char path[4096];
    const char* header = "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n"
                         "NODATA_value -9999\n";
    if (label < 0)
        snprintf(path, sizeof path, "%s/h_final.%s", folder, flt ? "flt" : "asc");
    else
        snprintf(path, sizeof path, "%s/h_%ld.%s", folder, label, flt ? "flt" : "asc");
    FILE* file = fopen(path, flt ? "wb" : "w");
    if (!file) { perror(path); exit(1); }
    if (flt) {
        fwrite(h, sizeof(float), (size_t)nx * ny, file);
        fclose(file);
        /* Both extensions have three letters, so the name is overwritten in place. */
        strcpy(path + strlen(path) - 3, "hdr");
        file = fopen(path, "w");
        if (!file) { perror(path); exit(1); }
        fprintf(file, header, nx, ny);
        fputs("byteorder LSBFIRST\n", file);
    } else {
        fprintf(file, header, nx, ny);
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) fprintf(file, "%g ", (double)h[(long)j * nx + i]);
            fputc('\n', file);
        }
    }
    fclose(file);
}

/* The value after "key": in the config's text, or `otherwise`. */
static long config_number(const char* text, const char* key, long otherwise) {
    /* The key is passed with its quotes; strtol skips blanks after the colon and stops at the
       first non-digit. */
    const char* at = strstr(text, key);
    if (!at || !(at = strchr(at + strlen(key), ':'))) return otherwise;
    return strtol(at + 1, NULL, 10);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char path[4096], config[4096] = "";
    snprintf(path, sizeof path, "%s/config.json", argv[1]);
    FILE* file = fopen(path, "r");
    /* One byte is held back for the terminator. Without a config file the text stays empty and the
       defaults apply. */
    if (file) { config[fread(config, 1, sizeof config - 1, file)] = '\0'; fclose(file); }
    const long steps = config_number(config, "\"num_steps\"", 100);
    const long interval = config_number(config, "\"snapshot_interval\"", 50);
    const int flt = strstr(config, "\"flt\"") != NULL;
    snprintf(path, sizeof path, "%s/dem.asc", argv[1]);
    file = fopen(path, "r");
    int nx = 0, ny = 0;
    /* Skips each label word, so the column count must come before the row count. */
    if (!file || fscanf(file, "%*s %d %*s %d", &nx, &ny) != 2) return 1;
    fclose(file);  /* only the size is used */
    float* h = calloc((size_t)nx * ny, sizeof(float));
    float* next = calloc((size_t)nx * ny, sizeof(float));
    h[(long)(nx / 2) * ny + ny / 2] = 10.0f;
    /* Threads write separate rows of next and only read h; the parallel loop's closing barrier
       finishes every row before the swap. */
    for (long step = 0; step < steps; ++step) {
#pragma omp parallel for schedule(static)
        for (int j = 0; j < ny; ++j)
            step_row(j > 0 ? h + (long)(j - 1) * nx : NULL, h + (long)j * nx,
                     j < ny - 1 ? h + (long)(j + 1) * nx : NULL, next + (long)j * nx, nx);
        float* swap = h; h = next; next = swap;
        /* Runs after the swap, so step 0 is saved with one update applied. With 100 steps and
           interval 50 the labels are 0 and 500. */
        if (interval > 0 && step % interval == 0) save(argv[2], 10 * step, flt, h, nx, ny);
    }
    save(argv[2], -1, flt, h, nx, ny);
    return 0;
}
