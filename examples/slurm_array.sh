#!/usr/bin/env bash
# One case per task of a Slurm job array: task i runs the i-th case folder under PARENT (a
# folder holding config.json), in the shell's sorted order. Submit with as many tasks as cases:
#   n=$(ls PARENT/*/config.json | wc -l); sbatch --array=0-$((n - 1)) examples/slurm_array.sh PARENT
# The job gets the submitting shell's environment, so `inundra` is found where it was found
# there (an activated .venv, or the wheel's installation). A run uses the CPUs of its task.
#SBATCH --job-name=inundra
#SBATCH --cpus-per-task=4
#SBATCH --time=01:00:00
set -euo pipefail
parent=${1:?usage: sbatch --array=0-N examples/slurm_array.sh PARENT}
configs=("$parent"/*/config.json)
exec inundra run "$(dirname "${configs[$SLURM_ARRAY_TASK_ID]}")"
