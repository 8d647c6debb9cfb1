#!/usr/bin/env python3
"""Builds the known-item corpus: Markdown notes in many languages and the questions about them.

    python3 bench/known_item/make_corpus.py OUT [--notes N] [--questions N] [--seed S]

The notes are made at run time from real text that Debian packages ship: the sections of the
Debian Reference in eight languages (plain-text edition) and translated manual pages in eight
(rendered with groff), each package installed with apt-get when missing. The scripts those
lack (Greek, Arabic, Hebrew, Korean, Thai, Hindi) come from the small notes committed beside
this script (fixtures/LANG/*.md). Nothing of the packages' text goes into the repository.

OUT (new, empty, or written by this script before, which is then emptied) gets vault/ (the
notes, one folder per source) and questions.tsv, one question a line: language, kind, the
vault-relative path of the note that answers it, the question. The kinds:
  title      the note's title (its first heading) or, as often, its file name without .md
  phrase     a sentence of the note's body (5 to 30 words); for scripts written without
             blanks (Japanese, Chinese, Thai) a run of 10 to 20 letters
  substring  an inner part of that phrase: up to five words from its inside, or the run
             without two or three letters at each end
Every phrase and substring is in exactly one note of its language, and every title or file
name is the title or file name of one note only; the questions are drawn with a fixed seed, so one seed gives the
same questions on every run.
"""
import argparse
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import unicodedata
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

REFERENCE_LANGUAGES = ["en", "de", "es", "fr", "it", "ja", "zh-cn", "zh-tw"]
# manual-page folder under /usr/share/man -> language
MANPAGE_LOCALES = {"de": "de", "fr": "fr", "ja": "ja", "pl": "pl", "ru": "ru", "uk": "uk",
                   "zh_CN": "zh-cn", "zh_TW": "zh-tw"}
MANPAGE_PACKAGES = {"de": "manpages-de", "fr": "manpages-fr", "ja": "manpages-ja",
                    "pl": "manpages-pl", "ru": "manpages-ru", "uk": "manpages-uk",
                    "zh_CN": "manpages-zh", "zh_TW": "manpages-zh"}
UNSPACED = {"ja", "zh-cn", "zh-tw", "th"}
FIXTURES = Path(__file__).resolve().parent / "fixtures"
MAX_NOTE_CHARS = 5000
MIN_BODY_CHARS = 400
# Marks a folder this script wrote, which it may empty and write again.
MARKER = ".known-item-corpus"


def fail(message):
    print(f"make_corpus: {message}", file=sys.stderr)
    sys.exit(1)


def ensure_packages(packages):
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if not missing:
        return
    command = ["apt-get", "install", "-y", "--no-install-recommends", *missing]
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        fail("these packages are missing; install them and run again:\n  sudo "
             + " ".join(command))
    print(f"installing {' '.join(missing)}", file=sys.stderr)
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(command, env=environment, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update"], env=environment, stdout=subprocess.DEVNULL)
        if subprocess.run(command, env=environment, stdout=subprocess.DEVNULL).returncode != 0:
            fail("apt-get could not install: " + " ".join(missing))


def is_cjk(ch):
    return unicodedata.east_asian_width(ch) in ("W", "F")


def join_lines(lines):
    """Joins the hard-wrapped lines of one paragraph; no blank between two wide letters."""
    text = ""
    for line in (line.strip() for line in lines):
        if not line:
            continue
        if text and not (is_cjk(text[-1]) and is_cjk(line[0])):
            text += " "
        text += line
    return text


def slug(text):
    return re.sub(r"[^\w]+", "-", text.lower()).strip("-")[:60] or "note"


class Note:
    def __init__(self, language, path, title, paragraphs):
        self.language, self.path, self.title = language, path, title
        self.paragraphs = paragraphs

    def markdown(self):
        return f"# {self.title}\n\n" + "".join(p + "\n\n" for p in self.paragraphs)


def capped(paragraphs):
    kept, size = [], 0
    for paragraph in paragraphs:
        if size >= MAX_NOTE_CHARS:
            break
        kept.append(paragraph)
        size += len(paragraph)
    return kept


def body_chars(paragraphs):
    return sum(len(p) for p in paragraphs if not p.startswith("## "))


def reference_notes(language):
    """One note per numbered section of the Debian Reference's plain-text edition."""
    source = Path(f"/usr/share/debian-reference/debian-reference.{language}.txt.gz")
    lines = gzip.open(source, "rt", encoding="utf-8", errors="replace").read().splitlines()
    heading = re.compile(r"^(\d+(?:\.\d+)*)\.\s+(\S.*)$")
    sections, i = [], 0
    while i < len(lines):
        match = heading.match(lines[i])
        if not match:
            i += 1
            continue
        number, title = match.group(1), [match.group(2)]
        i += 1
        while (i < len(lines) and lines[i] and not lines[i][0].isspace()
               and not heading.match(lines[i])):
            title.append(lines[i])
            i += 1
        blocks, block = [], []
        while i < len(lines) and not heading.match(lines[i]):
            if lines[i].strip():
                block.append(lines[i])
            elif block:
                blocks.append(block)
                block = []
            i += 1
        if block:
            blocks.append(block)
        body_lines = [line for block in blocks for line in block]
        entries = sum(bool(heading.match(line.strip())) for line in body_lines)
        if entries * 2 > len(body_lines):  # the table of contents
            continue
        paragraphs = []
        for block in blocks:
            text = "\n".join(block)
            if re.search("[\u2500-\u257f]", text):  # a drawn table
                continue
            first = block[0].strip()
            paragraphs.append(("- " + join_lines([first[2:]] + block[1:]))
                              if first.startswith("* ") else join_lines(block))
        title_text = join_lines(title)
        if body_chars(paragraphs) >= MIN_BODY_CHARS:
            path = f"debian-reference-{language}/{number.replace('.', '-')}-{slug(title_text)}.md"
            sections.append(Note(language, path, title_text, capped(paragraphs)))
    return sections


def render_manpage(path):
    roff = gzip.open(path, "rb").read()
    result = subprocess.run(
        ["groff", "-k", "-t", "-Tutf8", "-man", "-rLL=4000n", "-rHY=0", "-dAD=l", "-P-cbou"],
        input=roff, capture_output=True)
    return result.stdout.decode("utf-8", errors="replace")


def manpage_note(locale, path):
    lines = [line.rstrip() for line in render_manpage(path).splitlines()]
    lines = [line for line in lines if line.strip()]
    if len(lines) < 4:
        return None
    lines = lines[1:-1]  # the running header and footer
    paragraphs, title = [], None
    for line in lines:
        if not line[0].isspace():
            paragraphs.append("## " + re.sub(r"\s+", " ", line).strip())
        else:
            text = re.sub(r"\s+", " ", line).strip()
            if title is None and len(paragraphs) == 1:
                title = text
            else:
                paragraphs.append(text)
    if not title or body_chars(paragraphs) < MIN_BODY_CHARS:
        return None
    name = Path(path).name.removesuffix(".gz")
    return Note(MANPAGE_LOCALES[locale], f"manpages-{MANPAGE_LOCALES[locale]}/{name}.md", title,
                capped(paragraphs))


def manpage_notes(locale, count, rng):
    listed = subprocess.run(["dpkg", "-L", MANPAGE_PACKAGES[locale]], capture_output=True,
                            text=True).stdout.splitlines()
    prefix = f"/usr/share/man/{locale}/man"
    pages = sorted(p for p in listed if p.startswith(prefix) and p.endswith(".gz")
                   and os.path.isfile(p) and not os.path.islink(p))
    rng.shuffle(pages)
    notes = []
    with ThreadPoolExecutor(max_workers=4) as pool:
        # Rendered in batches until enough are long enough.
        for start in range(0, len(pages), count):
            for note in pool.map(lambda p: manpage_note(locale, p), pages[start:start + count]):
                if note and len(notes) < count:
                    notes.append(note)
            if len(notes) >= count:
                break
    return notes


def fixture_notes(language):
    notes = []
    for path in sorted((FIXTURES / language).glob("*.md")):
        text = path.read_text(encoding="utf-8")
        title, *rest = text.split("\n")
        paragraphs = [p.strip() for p in "\n".join(rest).split("\n\n") if p.strip()]
        notes.append(Note(language, f"fixtures-{language}/{path.name}", title.lstrip("# "),
                          paragraphs))
    return notes


PUNCTUATION = set(",.;:!?'\"«»„“”‘’()-–—/،؟।")
SENTENCE_END = re.compile(r"(?<=[.!?;:؟।])\s+")


def prose_sentences(note):
    for paragraph in note.paragraphs:
        if paragraph.startswith("## "):
            continue
        for sentence in SENTENCE_END.split(paragraph.removeprefix("- ")):
            words = sentence.split()
            kinds = [unicodedata.category(ch)[0] for ch in sentence]
            prose = all(kind in "LMNZ" or ch in PUNCTUATION for ch, kind in zip(sentence, kinds))
            letters = sum(kind in "LM" for kind in kinds)
            if 5 <= len(words) <= 30 and prose and letters >= 0.6 * len(sentence):
                yield sentence


def is_letter_or_mark(ch):
    return unicodedata.category(ch)[0] in "LM" and ord(ch) > 0x7f


def runs_of_letters(note, least):
    """Maximal runs of non-ASCII letters and marks in the note's body, at least `least` long."""
    for paragraph in note.paragraphs:
        if paragraph.startswith("## "):
            continue
        for match in re.finditer(r"\S+", paragraph):
            run = []
            for ch in match.group() + " ":
                if is_letter_or_mark(ch):
                    run.append(ch)
                    continue
                if len(run) >= least:
                    yield "".join(run)
                run = []


def whole_clusters(text, start, end):
    """Moves the ends so that no combining mark is cut from its letter."""
    while start > 0 and unicodedata.category(text[start])[0] == "M":
        start -= 1
    while end < len(text) and unicodedata.category(text[end])[0] == "M":
        end += 1
    return text[start:end]


def phrase_and_substring(note, rng):
    if note.language in UNSPACED:
        runs = list(runs_of_letters(note, 10))
        if not runs:
            return None, None
        run = rng.choice(runs)
        length = rng.randint(10, min(20, len(run)))
        start = rng.randint(0, len(run) - length)
        phrase = whole_clusters(run, start, start + length)
        cut = rng.randint(2, 3)
        substring = whole_clusters(phrase, cut, len(phrase) - cut)
        return phrase, substring if len(substring) >= 6 and substring != phrase else None
    sentences = list(prose_sentences(note))
    if not sentences:
        return None, None
    phrase = rng.choice(sentences)
    inner = phrase.split()[1:-1]
    if len(inner) > 5:
        size = rng.randint(3, 5)
        start = rng.randint(0, len(inner) - size)
        inner = inner[start:start + size]
    substring = " ".join(inner).strip(",.;:!?'\"«»„“”‘’()-–—/،؟।")
    return phrase, substring if len(substring.split()) >= 2 else None


def questions_of(notes, per_language, rng):
    names = {}
    for note in notes:
        for name in {note.title, Path(note.path).stem}:
            names.setdefault(name.casefold(), []).append(note)
    by_language = {}
    for note in notes:
        by_language.setdefault(note.language, []).append(note)
    questions = []
    for language, members in sorted(by_language.items()):
        texts = [note.markdown() for note in members]

        def in_one_note(text):
            return sum(text in body for body in texts) == 1

        chosen = list(members)
        rng.shuffle(chosen)
        for note in chosen[:per_language]:
            # The title, or as often the file name, where no other note has that name.
            title = Path(note.path).stem if rng.random() < 0.5 else note.title
            if len(names[title.casefold()]) == 1:
                questions.append((language, "title", note.path, title))
            # A language of a few notes (the fixtures) gets up to three phrases a note.
            asked = set()
            for _ in range(min(3, max(1, per_language // len(members)))):
                phrase, substring = phrase_and_substring(note, rng)
                if not phrase or phrase in asked or not in_one_note(phrase):
                    continue
                asked.add(phrase)
                questions.append((language, "phrase", note.path, phrase))
                if substring and in_one_note(substring):
                    questions.append((language, "substring", note.path, substring))
    return questions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out", type=Path,
                        help="the folder to write: new, empty, or a corpus written before")
    parser.add_argument("--notes", type=int, default=120,
                        help="notes per source and language (default 120)")
    parser.add_argument("--questions", type=int, default=60,
                        help="notes asked about per language (default 60)")
    parser.add_argument("--seed", type=int, default=38)
    args = parser.parse_args()
    if args.out.exists() and any(args.out.iterdir()) and not (args.out / MARKER).exists():
        fail(f"{args.out} is not empty and holds no corpus written before; "
             "give a new or empty folder")

    ensure_packages([f"debian-reference-{l}" for l in REFERENCE_LANGUAGES]
                    + sorted(set(MANPAGE_PACKAGES.values())) + ["groff-base"])
    rng = random.Random(args.seed)
    notes = []
    for language in REFERENCE_LANGUAGES:
        sections = reference_notes(language)
        rng.shuffle(sections)
        notes += sorted(sections[:args.notes], key=lambda n: n.path)
    for locale in MANPAGE_LOCALES:
        notes += manpage_notes(locale, args.notes, rng)
    for folder in sorted(p.name for p in FIXTURES.iterdir() if p.is_dir()):
        notes += fixture_notes(folder)

    if args.out.exists():
        shutil.rmtree(args.out)
    args.out.mkdir(parents=True)
    (args.out / MARKER).touch()
    vault = args.out / "vault"
    for note in notes:
        (vault / note.path).parent.mkdir(parents=True, exist_ok=True)
        (vault / note.path).write_text(note.markdown(), encoding="utf-8")
    questions = questions_of(notes, args.questions, rng)
    with open(args.out / "questions.tsv", "w", encoding="utf-8") as out:
        for row in questions:
            out.write("\t".join(re.sub(r"\s+", " ", field) for field in row) + "\n")
    languages = sorted({note.language for note in notes})
    print(f"{len(notes)} notes in {len(languages)} languages ({', '.join(languages)}), "
          f"{len(questions)} questions, in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
