"""Captures that carry their recipe: render, verify, render --from, and recipes that are
damaged, missing or from a newer quennel."""

import json
import os

import numpy as np
import pytest
from quennel.recipe import MAX_RECIPE_BYTES, RECIPE_FORMAT, RecipeError, file_sha512, recipe
from test_cli import assert_valid_sigmf, quennel, read_all

import kettara

SCENE = json.dumps({"segments": [
    {"fs": 1e6, "num_samples": 3000, "sum": [{"type": "bpsk", "freq": 1e4, "snr": 12, "seed": 5},
                                             {"type": "tone", "freq": -2e4, "level": -6}]},
    {"fs": 1e6, "num_samples": 2000, "delay_samples": 100, "type": "chirp", "freq": -1e5, "f_end": 1e5,
     "snr": 20}]}, indent=1)
LENGTH = 5100


@pytest.fixture
def scene(tmp_path):
    path = tmp_path / "scene.json"
    path.write_text(SCENE)
    return path


def _edit_one_sample(path, layout, index):
    """Changes the imaginary part of ci16 sample index by one code, keeping the file's size."""
    if layout == "csv":
        lines = path.read_text().splitlines(keepends=True)
        re_text, im_text = lines[index].rstrip("\n").split(",")
        lines[index] = f"{re_text},{int(im_text) + 1}\n"
        path.write_text("".join(lines))
        return
    data = bytearray(path.read_bytes())
    at = (512 if layout.startswith("blue") else 0) + index * 4 + 2  # ci16: 4 bytes per sample
    data[at + 1 if layout.endswith("be") else at] ^= 0x01  # the least significant bit
    path.write_bytes(bytes(data))


# name, options, file whose samples are edited, its layout
ROUND_TRIPS = [
    ("c.sigmf-data", ["--sample-type", "ci16", "--fc", "433.92e6"], "c.sigmf-data", "raw"),
    ("c.blue", ["--sample-type", "ci16", "--endian", "be"], "c.blue", "blue-be"),
    ("c.blue", ["--sample-type", "ci16", "--detached", "--snr", "3", "--seed", "77"], "c.det", "raw"),
    ("c.iq", ["--sample-type", "ci16", "--recipe", "c.json"], "c.iq", "raw"),
    ("c.csv", ["--sample-type", "ci16", "--recipe", "c.json", "--overrides", '{"gains": [0, -3, -1]}'],
     "c.csv", "csv"),
]


@pytest.mark.parametrize("name, options, edited, layout", ROUND_TRIPS)
def test_render_verify_then_an_edited_sample_is_reported(tmp_path, scene, name, options, edited, layout):
    quennel("render", scene, "-o", name, *options, cwd=tmp_path, check_status=0)
    hint = ["--recipe", "c.json"] if "--recipe" in options else []
    status, out, _ = quennel("verify", name, *hint, cwd=tmp_path)
    assert (status, out) == (0, f"bit-identical: {LENGTH} samples, checksum matches\n")

    _edit_one_sample(tmp_path / edited, layout, 1234)
    status, out, err = quennel("verify", name, *hint, cwd=tmp_path)
    assert status == 1 and err == ""
    lines = out.splitlines()
    assert lines[0].startswith(f"1 of {LENGTH} samples differ; first at sample 1234: ")
    assert float(lines[0].rsplit(" ", 1)[1]) == pytest.approx(1 / 32767, rel=1e-3)  # one code
    assert lines[1:] == ["checksum: the data differs from the checksum recorded when it was written"]


def _truncated_capture(tmp_path, scene, name, sample_type, endian, options):
    """A capture as quennel wrote it before it rounded: the codes truncated toward zero and
    a recipe of format 1, which names no quantiser. Returns its recipe file (raw) or None."""
    raw = not name.endswith(".sigmf-data")
    quennel("render", scene, "-o", name, "--sample-type", sample_type, "--endian", endian, *options,
            *(["--recipe", "c.json"] if raw else []), cwd=tmp_path, check_status=0)
    quennel("render", scene, "-o", "scaled.cf32", *options, cwd=tmp_path, check_status=0)
    scale = {"ci16": 32767, "ci8": 127}[sample_type]
    scaled = np.fromfile(tmp_path / "scaled.cf32", dtype="<f4").astype(np.float64)
    codes = np.clip(np.trunc(scaled * scale), -scale, scale)
    code_type = np.dtype({"ci16": "i2", "ci8": "i1"}[sample_type]).newbyteorder("<" if endian == "le" else ">")
    data = tmp_path / name
    codes.astype(code_type).tofile(data)
    sha512 = file_sha512(data)
    if not raw:
        meta_path = tmp_path / name.replace(".sigmf-data", ".sigmf-meta")
        meta = json.loads(meta_path.read_text())
        glob = meta["global"]
        glob.pop("quennel:quantiser")
        glob.update({"quennel:recipe": 1, "core:sha512": sha512})
        meta_path.write_text(json.dumps(meta))
        return None
    old = json.loads((tmp_path / "c.json").read_text())
    del old["quantiser"]
    old.update(recipe=1, sha512=sha512)
    (tmp_path / "c.json").write_text(json.dumps(old))
    return "c.json"


# A capture of an earlier quennel verifies as it was written: its codes truncated toward
# zero; the same samples under a recipe that rounds differ, and so does an edited code.
@pytest.mark.parametrize("name, sample_type, endian, options", [
    ("c.sigmf-data", "ci16", "le", ["--atten", "3"]),
    ("c.iq", "ci8", "be", ["--snr", "4"]),
])
def test_captures_of_the_truncating_writer_still_verify(tmp_path, scene, name, sample_type, endian, options):
    recipe_file = _truncated_capture(tmp_path, scene, name, sample_type, endian, options)
    hint = ["--recipe", recipe_file] if recipe_file else []
    assert recipe(tmp_path / name, recipe_file and tmp_path / recipe_file)["quantiser"] == "truncate"
    status, out, _ = quennel("verify", name, *hint, cwd=tmp_path)
    assert (status, out) == (0, f"bit-identical: {LENGTH} samples, checksum matches\n")
    assert ", codes truncated toward zero" in quennel("info", name, *hint, cwd=tmp_path, check_status=0)[1]

    if recipe_file:  # the same codes under a recipe that rounds: many samples differ
        rounding = json.loads((tmp_path / recipe_file).read_text())
        rounding.update(recipe=RECIPE_FORMAT, quantiser="round")
        (tmp_path / "rounding.json").write_text(json.dumps(rounding))
        status, out, _ = quennel("verify", name, "--recipe", "rounding.json", cwd=tmp_path)
        assert status == 1 and int(out.split(" of ")[0]) > LENGTH // 4

    data = bytearray((tmp_path / name).read_bytes())
    data[1 if endian == "be" and sample_type == "ci16" else 0] ^= 0x01  # the first code, by one
    (tmp_path / name).write_bytes(bytes(data))
    status, out, _ = quennel("verify", name, *hint, cwd=tmp_path)
    assert status == 1 and out.startswith(f"1 of {LENGTH} samples differ; first at sample 0: ")


def test_recipe_records_the_scene_text_and_options(tmp_path, scene):
    quennel("render", scene, "-o", tmp_path / "c.blue", "--sample-type", "ci8", "--atten", "3", "--fc", "1e9",
            "--samples", "4000", "--snr", "7", "--overrides", '{"seed": 3, "phases": [0, 1, 0]}', check_status=0)
    got = recipe(tmp_path / "c.blue")
    assert got["scene"] == SCENE and got["producer"] == "quennel" and got["recipe"] == 2
    assert got["quantiser"] == "round"
    assert got["options"] == {"format": "blue", "sample_type": "ci8", "endian": "le", "detached": False,
                              "samples": 4000, "atten": 3.0, "fc": 1e9, "t0": 0.0,
                              "overrides": {"seed": 3, "phases": [0, 1, 0], "snr": 7.0}}
    assert len(got["sha512"]) == 128
    # The samples are those of Plan.render with the same overrides.
    samples, _ = read_all(tmp_path / "c.blue")
    with kettara.Plan(SCENE) as plan:
        expected = plan.render(json.dumps(got["options"]["overrides"]))[:4000]
    codes = np.clip(np.round(expected.view(np.float32) * np.float32(10 ** (-3 / 20)) * 127), -127, 127)
    np.testing.assert_allclose(samples.view(np.float32), codes / 127, atol=1.01 / 127)


def test_render_from_a_capture_at_another_snr_equals_a_direct_render(tmp_path, scene):
    quennel("render", scene, "-o", "a.sigmf-data", "--sample-type", "ci16", "--snr", "20", "--fc", "1e9",
            cwd=tmp_path, check_status=0)
    quennel("render", "--from", "a.sigmf-data", "-o", "b.blue", "--snr", "0", cwd=tmp_path, check_status=0)
    quennel("render", scene, "-o", "c.blue", "--sample-type", "ci16", "--snr", "0", "--fc", "1e9",
            cwd=tmp_path, check_status=0)
    from_capture, facts = read_all(tmp_path / "b.blue")
    direct, _ = read_all(tmp_path / "c.blue")
    assert facts.sample_type == "ci16" and facts.fc == 1e9  # recorded options carried over
    np.testing.assert_array_equal(from_capture, direct)
    assert not np.array_equal(from_capture, read_all(tmp_path / "a.sigmf-data")[0])
    assert recipe(tmp_path / "b.blue")["options"]["overrides"] == {"snr": 0.0}
    quennel("verify", "b.blue", cwd=tmp_path, check_status=0)


def test_sigmf_sidecar_with_the_recipe_is_valid_and_keeps_the_writers_keys(tmp_path, scene):
    quennel("render", scene, "-o", tmp_path / "c.sigmf-data", "--t0", "1700000000.5", "--seed", "4", check_status=0)
    meta_path = tmp_path / "c.sigmf-meta"
    assert_valid_sigmf(meta_path)
    glob = json.loads(meta_path.read_text())["global"]
    assert glob["core:recorder"].startswith("quennel ") and len(glob["core:sha512"]) == 128
    assert glob["quennel:scene"] == SCENE and glob["quennel:options"]["overrides"] == {"seed": 4}
    assert [e["name"] for e in glob["core:extensions"]] == ["sondrel", "signal", "quennel"]
    assert glob["core:description"] == "quennel sondrel" and glob["core:datatype"] == "cf32_le"


def test_info_shows_the_recipe_in_short(tmp_path, scene):
    quennel("render", scene, "-o", tmp_path / "c.blue", "--snr", "4", check_status=0)
    out = quennel("info", tmp_path / "c.blue", check_status=0)[1]
    assert "recipe       quennel " in out
    assert "segment 1: bpsk (snr 12 dB), tone (level -6 dB)" in out
    assert "segment 2: chirp (snr 20 dB)" in out and "overrides: snr 4.0" in out
    assert "QUENNEL_SCENE" not in out  # the scene keyword is shown as the recipe, not dumped
    assert json.loads(quennel("info", tmp_path / "c.blue", "--json", check_status=0)[1])["recipe"]["scene"] == SCENE


def test_a_scene_a_plan_refuses_gives_the_reason_and_status_2(tmp_path):
    looping = tmp_path / "loop.json"
    looping.write_text(json.dumps({"repeat": True, "segments": [{"type": "tone", "num_samples": 100}]}))
    status, _, err = quennel("render", looping, "-o", tmp_path / "x.iq", "--samples", "500", "--snr", "3")
    assert status == 2 and len(err.splitlines()) == 1
    assert err.startswith("quennel render: overrides need a render plan, and the scene cannot have one: "
                          "the scene repeats")
    assert not (tmp_path / "x.iq").exists()  # refused before the capture is created


@pytest.mark.parametrize("args, fragment", [
    (["--overrides", "[1, 2]"], "give a JSON object"),
    (["--overrides", "{snr"], "not JSON"),
    (["--seed", "-1"], "--seed must be from 0 to 2^64-1"),
    (["--snr", "nan"], "--snr must be a finite number"),
])
def test_bad_override_options(tmp_path, scene, args, fragment):
    status, _, err = quennel("render", scene, "-o", tmp_path / "x.iq", *args)
    assert status in (1, 2) and fragment in err and len(err.splitlines()) == 1


def _recipe_file(tmp_path, scene):
    quennel("render", scene, "-o", "c.iq", "--recipe", "c.json", cwd=tmp_path, check_status=0)
    return json.loads((tmp_path / "c.json").read_text())


BAD_RECIPES = [
    (lambda r: r.update(recipe=RECIPE_FORMAT + 1),
     f"of format {RECIPE_FORMAT + 1}, newer than this quennel reads ({RECIPE_FORMAT})"),
    (lambda r: r.update(quantiser="nearest"), "\"quantiser\" must be one of truncate, round"),
    (lambda r: r.update(version="99.0.0"), "written by quennel 99.0.0, newer than this one"),
    (lambda r: r.update(recipe="1"), "\"recipe\" must be the recipe format number"),
    (lambda r: r.update(scene=7), "\"scene\" must be text"),
    (lambda r: r.update(scene=["a"]), "\"scene\" must be text"),
    (lambda r: r.update(scene="{\"segments\": [{\"type\": \"tone\"}]}\0"), "NUL character"),
    (lambda r: r.update(scene="\ud800"), "not valid UTF-8"),
    (lambda r: r.update(scene="   "), "the recorded scene is empty"),
    (lambda r: r.update(scene="x" * (8 << 20)), "the recorded scene cannot be rendered"),
    (lambda r: r.update(options=[]), "\"options\" must be a JSON object"),
    (lambda r: r["options"].update(sample_type=3), "option \"sample_type\" must be one of"),
    (lambda r: r["options"].update(format="wav"), "option \"format\" must be one of"),
    (lambda r: r["options"].update(samples=-5), "option \"samples\" must be a count"),
    (lambda r: r["options"].update(samples=True), "option \"samples\" must be a count"),
    (lambda r: r["options"].update(atten="3"), "option \"atten\" must be a finite number"),
    (lambda r: r["options"].update(overrides="snr=3"), "option \"overrides\" must be a JSON object"),
    (lambda r: r["options"].update(detached=1), "option \"detached\" must be true or false"),
    (lambda r: r.update(sha512=r["sha512"][:-1]), "the checksum is 127 characters, not 128 hexadecimal"),
    (lambda r: r.update(sha512="z" * 128), "not 128 hexadecimal digits"),
    (lambda r: r.update(sha512=12), "\"sha512\" must be text"),
    (lambda r: r.update(producer="other"), "written by 'other'"),
    (lambda r: r.clear(), "\"recipe\" must be the recipe format number"),
]


def test_bad_recipes_give_one_line_and_status_2(tmp_path, scene):
    good = _recipe_file(tmp_path, scene)
    for damage, fragment in BAD_RECIPES:
        bad = json.loads(json.dumps(good))
        damage(bad)
        (tmp_path / "bad.json").write_text(json.dumps(bad))
        for command in (["verify", "c.iq", "--recipe", "bad.json"], ["render", "--from", "bad.json", "-o", "d.iq"]):
            status, out, err = quennel(*command, cwd=tmp_path)
            assert status == 2 and out == "" and len(err.splitlines()) == 1 and fragment in err, (fragment, err)
            assert "Traceback" not in err


@pytest.mark.parametrize("content, fragment", [
    (b"\xff\xfe{}", "not UTF-8 text (byte 0)"),
    (b"[1, 2", "not valid JSON"),
    (b'{"recipe": NaN}', "not valid JSON"),
    (b"[" * 100000 + b"]" * 100000, "not valid JSON"),
    (b"[]", "the recipe is not a JSON object"),
])
def test_unreadable_recipe_files(tmp_path, content, fragment):
    (tmp_path / "bad.json").write_bytes(content)
    with pytest.raises(RecipeError, match=fragment.replace("(", r"\(").replace(")", r"\)")):
        recipe(None, tmp_path / "bad.json")


def test_oversized_recipe_file_is_refused_before_it_is_read(tmp_path, monkeypatch):
    (tmp_path / "big.json").write_bytes(b" " * 1000)
    monkeypatch.setattr("quennel.recipe.MAX_RECIPE_BYTES", 999)
    with pytest.raises(RecipeError, match="1000 bytes, more than a recipe may hold"):
        recipe(None, tmp_path / "big.json")
    assert MAX_RECIPE_BYTES >= 1 << 20


def test_damaged_recipes_inside_captures(tmp_path, scene):
    quennel("render", scene, "-o", "c.blue", "-q", cwd=tmp_path, check_status=0)
    quennel("render", scene, "-o", "c.sigmf-data", "-q", cwd=tmp_path, check_status=0)
    # Invalid UTF-8 in the BLUE scene keyword, the same length kept.
    blue = bytearray((tmp_path / "c.blue").read_bytes())
    at = bytes(blue).rindex(SCENE.encode())
    blue[at] = 0xFF
    (tmp_path / "c.blue").write_bytes(bytes(blue))
    # A SigMF sidecar whose checksum has the wrong length, and one whose options are text.
    meta = json.loads((tmp_path / "c.sigmf-meta").read_text())
    meta["global"]["core:sha512"] = "ab"
    (tmp_path / "c.sigmf-meta").write_text(json.dumps(meta))
    cases = [("c.blue", "the keyword QUENNEL_SCENE is not UTF-8 text"),
             ("c.sigmf-data", "the checksum is 2 characters")]
    for name, fragment in cases:
        status, _, err = quennel("verify", name, cwd=tmp_path)
        assert status == 2 and fragment in err and len(err.splitlines()) == 1, err


def test_captures_without_a_recipe(tmp_path, scene):
    quennel("render", scene, "-o", "c.iq", cwd=tmp_path, check_status=0)
    quennel("convert", "c.iq", "d.sigmf-data", cwd=tmp_path, check_status=0)
    quennel("convert", "c.iq", "d.blue", cwd=tmp_path, check_status=0)
    for name, fragment in [("c.iq", "a raw capture carries no recipe; give the recipe file"),
                           ("d.sigmf-data", "no recipe"), ("d.blue", "no recipe"), ("missing.blue", "no such file")]:
        status, _, err = quennel("verify", name, cwd=tmp_path)
        assert status in (1, 2) and fragment in err and len(err.splitlines()) == 1, err
    assert "recipe       none" in quennel("info", "d.blue", cwd=tmp_path, check_status=0)[1]


def test_verify_reports_other_lengths_and_never_renders_past_the_capture(tmp_path, scene):
    recorded = _recipe_file(tmp_path, scene)
    (tmp_path / "short.iq").write_bytes((tmp_path / "c.iq").read_bytes()[:8 * 1000])
    (tmp_path / "long.iq").write_bytes((tmp_path / "c.iq").read_bytes() * 2)
    looping = json.loads(SCENE)
    looping["repeat"] = True  # rendered for ever unless verify stops one sample past the capture
    (tmp_path / "loop.json").write_text(json.dumps({**recorded, "scene": json.dumps(looping)}))
    for capture, recipe_file, line in [
            ("short.iq", "c.json", "the capture holds 1000 samples, the recipe makes more"),
            ("long.iq", "c.json", f"the capture holds {2 * LENGTH} samples, the recipe makes {LENGTH}"),
            ("c.iq", "loop.json", f"the capture holds {LENGTH} samples, the recipe makes more")]:
        status, out, _ = quennel("verify", capture, "--recipe", recipe_file, cwd=tmp_path)
        assert status == 1 and out.splitlines()[0] == line, out


def _render_under_limit(tmp_path, num_samples, *options):
    """The cf32 samples `quennel render` writes for a tone under a bpsk with its own noise,
    rendered in a process whose address space is limited to 4 GB."""
    import resource
    import subprocess
    import sys

    scene = tmp_path / f"s{num_samples}.json"
    scene.write_text(json.dumps({"segments": [{"num_samples": num_samples, "delay_samples": [0, 90], "sum": [
        {"type": "tone", "freq": 0.1, "background": True}, {"type": "bpsk", "snr": 6, "sps": 8}]}]}))
    out = tmp_path / f"s{num_samples}.iq"

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

    done = subprocess.run([sys.executable, "-m", "quennel", "render", str(scene), "-o", str(out), *options],
                          preexec_fn=limit, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return np.fromfile(out, np.complex64), scene.read_text()


# An overridden render is the plan's render bit for bit, and streams: a 10^12-sample scene
# (8 TB of plan caches) renders its first samples under a 4 GB address-space limit.
# AddressSanitizer reserves terabytes of shadow memory, which no address-space limit admits.
@pytest.mark.skipif(bool(os.environ.get("QUENNEL_UNDER_SANITIZER")), reason="an address-space limit under ASan")
@pytest.mark.parametrize("overrides", [["--snr", "5"], ["--seed", "12", "--overrides", '{"gains": [-1, 2]}'],
                                       ["--overrides", '{"phases": [0.5, 0], "enable": [1, 0]}']])
def test_overridden_renders_stream_the_plans_samples(tmp_path, overrides):
    whole, text = _render_under_limit(tmp_path, 20000, *overrides)
    head, _ = _render_under_limit(tmp_path, 10 ** 12, "--samples", "5000", *overrides)
    arguments = dict(zip(overrides[::2], overrides[1::2]))
    given = json.loads(arguments.get("--overrides", "{}"))
    given.update({key: float(value) if key == "snr" else int(value)
                  for key, value in (("snr", arguments.get("--snr")), ("seed", arguments.get("--seed"))) if value})
    with kettara.Plan(text) as plan:
        expected = plan.render(json.dumps(given))
    assert whole.tobytes() == expected.tobytes()
    assert head.tobytes() == expected[:5000].tobytes()
