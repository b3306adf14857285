#!/usr/bin/env python3
"""The scale-out recipes of docs/scale-out.md, held to what they claim.

    check_scale_out.py SOURCE_DIR PNGSUITE [EMULATOR...] CLI

The Containerfile and the Kubernetes manifest are checked for their syntax and the fields the
recipes use (no container engine or cluster runs here). Then each recipe runs on this machine
over a folder of images: the manifest's command with JOB_COMPLETION_INDEX = 0..N-1, the Slurm
script with SLURM_ARRAY_TASK_ID = 0..N-1, and the GNU parallel script on the local host when
GNU parallel is installed. Each must write exactly the files of one unsharded run, byte for
byte, and report each file once.
"""
import filecmp
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import yaml

source, pngsuite, cli = sys.argv[1], sys.argv[2], sys.argv[3:]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# ---- Containerfile: instructions, base, package, user, entry point ----

KNOWN = {"FROM", "RUN", "CMD", "LABEL", "EXPOSE", "ENV", "ADD", "COPY", "ENTRYPOINT", "VOLUME",
         "USER", "WORKDIR", "ARG", "ONBUILD", "STOPSIGNAL", "HEALTHCHECK", "SHELL"}
instructions = []
pending = ""
for line in open(os.path.join(source, "Containerfile"), encoding="utf-8"):
    line = line.rstrip("\n")
    if not pending and (not line.strip() or line.lstrip().startswith("#")):
        continue
    if line.endswith("\\"):
        pending += line[:-1] + " "
        continue
    words = (pending + line).split(None, 1)
    pending = ""
    instructions.append((words[0], words[1] if len(words) > 1 else ""))
check(not pending, "Containerfile: a line continues past the end")
for name, _ in instructions:
    check(name in KNOWN, f"Containerfile: unknown instruction {name}")
check(instructions[0][0] == "FROM" and re.match(r"debian:(12|bookworm)\b", instructions[0][1]),
      f"Containerfile: not based on Debian 12: {instructions[0]}")
args = dict((n, a) for n, a in instructions)
check(re.search(r"kalvisto_\*\.deb", args.get("COPY", "")), "Containerfile: no .deb copied in")
check(any(n == "RUN" and re.search(r"apt-get install .*\.deb", a) for n, a in instructions),
      "Containerfile: the .deb is not installed")
user = args.get("USER", "root").split(":")[0]
check(user not in ("root", "0"), "Containerfile: runs as root")
check(json.loads(args.get("ENTRYPOINT", "null")) == ["kalvisto-cli"],
      f"Containerfile: entry point {args.get('ENTRYPOINT')}")

# ---- the Kubernetes manifest: an Indexed Job whose shard count is its completions ----

with open(os.path.join(source, "deploy/kubernetes/kalvisto-indexed-job.yaml"), encoding="utf-8") as f:
    docs = list(yaml.safe_load_all(f))
check(len(docs) == 1, "manifest: not one document")
job = docs[0]
check(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "manifest: not a Job")
spec = job["spec"]
check(spec.get("completionMode") == "Indexed", "manifest: not an Indexed Job")
completions = spec.get("completions")
check(isinstance(completions, int) and completions > 0, "manifest: no completions")
check(0 < spec.get("parallelism", 1) <= completions, "manifest: parallelism")
pod = spec["template"]["spec"]
check(pod.get("restartPolicy") in ("Never", "OnFailure"), "manifest: restartPolicy")
security = pod.get("securityContext", {})
check(security.get("runAsNonRoot") is True, "manifest: runAsNonRoot")
check(str(security.get("runAsUser")) == user, "manifest: runAsUser is not the image's user")
(container,) = pod["containers"]
env = {e["name"]: e for e in container.get("env", [])}
check(env.get("JOB_COMPLETION_INDEX", {}).get("valueFrom", {}).get("fieldRef", {}).get("fieldPath")
      == "metadata.annotations['batch.kubernetes.io/job-completion-index']",
      "manifest: JOB_COMPLETION_INDEX does not come from the completion index")
volumes = {v["name"] for v in pod.get("volumes", [])}
for mount in container.get("volumeMounts", []):
    check(mount["name"] in volumes, f"manifest: mount of an unknown volume {mount['name']}")
check(container.get("command") == ["/bin/sh", "-c"] and len(container.get("args", [])) == 1,
      "manifest: the command is not one shell line")
k8s_line = container["args"][0]
check(f'--shard "$JOB_COMPLETION_INDEX/{completions}"' in k8s_line,
      f"manifest: --shard does not name {completions} shards")

# ---- the Slurm script: syntax, one shard per array task ----

slurm = os.path.join(source, "deploy/slurm/kalvisto-array.sh")
check(subprocess.run(["bash", "-n", slurm]).returncode == 0, "Slurm script: bash -n")
slurm_text = open(slurm, encoding="utf-8").read()
array = re.search(r"^#SBATCH --array=0-(\d+)(%\d+)?$", slurm_text, re.M)
check(array is not None, "Slurm script: no --array=0-N")
slurm_tasks = int(array.group(1)) + 1 if array else 1
check('--shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT"' in slurm_text,
      "Slurm script: --shard is not the task id of the task count")

# ---- each recipe at work on this machine ----

work = tempfile.mkdtemp()
try:
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    wrapper = os.path.join(bin_dir, "kalvisto-cli")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec " + " ".join(shlex.quote(c) for c in cli) + ' "$@"\n')
    os.chmod(wrapper, 0o755)
    env_base = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])

    photos = os.path.join(work, "photos")
    names = [n for n in sorted(os.listdir(pngsuite)) if re.match(r"(bas|bg|tb).*\.png$", n)][:16]
    for i, name in enumerate(names):
        folder = os.path.join(photos, ["2023", "2024/urlaub", ""][i % 3])
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(pngsuite, name), folder)
    listing = subprocess.run("find . -type f -print0", shell=True, cwd=photos, check=True,
                             capture_output=True).stdout
    list_file = os.path.join(work, "photos.list")
    open(list_file, "wb").write(listing)

    def tree(root):
        found = {}
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, root)] = open(path, "rb").read()
        return found

    def rows(stdout):
        objects = [json.loads(line) for line in stdout.decode("utf-8").splitlines()]
        return [o for o in objects if o["type"] == "file"]

    options = ["--format", "jpeg", "--max", "1920x1920"]
    single = os.path.join(work, "single")
    os.makedirs(single)
    subprocess.run(["kalvisto-cli", "--rows", "jsonl", "--files-from", list_file, "--null",
                    "--base", photos, "--keep-folders", "-o", single] + options,
                   env=env_base, capture_output=True)
    reference = tree(single)
    check(len(reference) == len(names), f"single run: {len(reference)} outputs")

    def compare(what, out, shard_rows):
        check(tree(out) == reference, f"{what}: the outputs differ from one run")
        inputs = sorted(r["input"] for r in shard_rows)
        check(len(inputs) == len(names) and len(set(inputs)) == len(names),
              f"{what}: {len(inputs)} rows for {len(names)} files")
        written = [r["output"] for r in shard_rows if r["status"] == "written"]
        check(len(written) == len(set(written)) == len(names), f"{what}: written {written}")

    # Kubernetes: the container's shell line with the volume at a folder of its own.
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "web"))
    os.symlink(photos, os.path.join(data, "photos"))
    shutil.copy(list_file, os.path.join(data, "list"))
    line = k8s_line.replace("/data/", data + "/")
    k8s_rows = []
    for index in range(completions):
        r = subprocess.run(["/bin/sh", "-c", line], capture_output=True,
                           env=dict(env_base, JOB_COMPLETION_INDEX=str(index)))
        check(r.returncode == 0, f"Kubernetes pod {index}: status {r.returncode} {r.stderr}")
        k8s_rows += rows(r.stdout)
    compare("Kubernetes", os.path.join(data, "web"), k8s_rows)

    # Slurm: every task of the array.
    slurm_out = os.path.join(work, "slurm")
    os.makedirs(slurm_out)
    slurm_rows = []
    for task in range(slurm_tasks):
        r = subprocess.run([slurm], capture_output=True, env=dict(
            env_base, INPUT=photos, LIST=list_file, OUTPUT=slurm_out, SLURM_CPUS_PER_TASK="1",
            SLURM_ARRAY_TASK_ID=str(task), SLURM_ARRAY_TASK_COUNT=str(slurm_tasks)))
        check(r.returncode == 0, f"Slurm task {task}: status {r.returncode} {r.stderr}")
        slurm_rows += rows(r.stdout)
    compare("Slurm", slurm_out, slurm_rows)

    # GNU parallel on this machine (":" in the list of hosts).
    if shutil.which("parallel"):
        parallel_out = os.path.join(work, "parallel")
        os.makedirs(parallel_out)
        r = subprocess.run([os.path.join(source, "deploy/parallel/kalvisto-parallel.sh")] + options,
                           capture_output=True, env=dict(
                               env_base, HOSTS=":", SHARDS="4", INPUT=photos, LIST=list_file,
                               OUTPUT=parallel_out, HOME=work))
        check(r.returncode == 0, f"GNU parallel: status {r.returncode} {r.stderr}")
        compare("GNU parallel", parallel_out, rows(r.stdout))
    else:
        print("GNU parallel not installed: its recipe is not run")
finally:
    shutil.rmtree(work)

if failures:
    sys.exit(1)
print("scale-out recipes: all checks passed")
