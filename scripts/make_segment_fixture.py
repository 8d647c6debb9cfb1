#!/usr/bin/python3
"""Writes tests/data/segment/reference.jsonl: a deterministic corpus of mixed Chinese,
Latin, digit, punctuation and whitespace lines with the reference segmenter's tokens
(python3-jieba, precise mode, HMM off), in which neighbouring tokens made only of letters
and ASCII letters and digits are joined into one word when one of them holds a letter
outside ASCII ("Stra" "ß" "e" becomes "Straße"), as the program keeps such words whole.
Run with Debian's /usr/bin/python3."""
import json
import os
import random
import unicodedata

import jieba

CHINESE = [
    "向量数据库适合语义检索", "我们在本地建立知识库", "今天天气很好，适合散步。",
    "他来到了网易杭研大厦", "小明硕士毕业于中国科学院计算所", "全文索引使用倒排表",
    "中华人民共和国成立于一九四九年", "机器学习模型需要大量数据", "南京市长江大桥",
    "研究生命的起源", "结婚的和尚未结婚的", "请把笔记放进收件箱文件夹",
    "每个文档被切分成多个片段", "检索增强生成可以减少幻觉", "这个问题没有足够的证据",
    "乒乓球拍卖完了", "工信处女干事每月经过下属科室", "我爱北京天安门",
    "自然语言处理是人工智能的重要方向", "程序员用键盘写代码", "数据库的事务保证一致性",
    "龘靐齉爩", "㐀㐁㐂", "鿰鿱", "繁體中文的處理也很重要", "打开设置，然后选择模型",
    "量子计算机", "深度学习框架", "北京大学生前来应聘", "重庆火锅很辣",
]
LATIN = [
    "Quillmere", "BM25", "SQLite", "FTS5", "hello", "world", "C++", "C#", "node.js",
    "v1.2.3", "3.14159", "100%", "e-mail", "snake_case", "R&D", "GPT4o", "iPhone15",
    "bge-small-zh-v1.5", "x86_64", "UTF-8", "2024年", "iOS", "ABC123def", "don't",
    "naïve", "café", "Ünïcödé", "Straße", "a", "Z9",
]
PUNCT = ["，", "。", "、", "！", "？", "：", "；", "“", "”", "（", "）", "《", "》", ",", ".",
         "!", "?", ":", ";", "\"", "'", "(", ")", "[", "]", "{", "}", "/", "\\", "@",
         "$", "^", "*", "=", "~", "|", "<", ">", "—", "…", "·", "😀", "→", "①", "Ⅻ", "½"]
SPACE = [" ", "  ", "\t", "\u3000", "\u00a0", "\r\n", "\u2003", " \t "]


def random_line(rng):
    parts = []
    for _ in range(rng.randint(1, 8)):
        kind = rng.random()
        if kind < 0.45:
            text = rng.choice(CHINESE)
            if rng.random() < 0.3:  # a cut inside a sentence
                a = rng.randrange(len(text))
                text = text[a:a + rng.randint(1, 8)]
            parts.append(text)
        elif kind < 0.7:
            parts.append(rng.choice(LATIN))
        elif kind < 0.85:
            parts.append(rng.choice(PUNCT))
        else:
            parts.append(rng.choice(SPACE))
    glue = rng.choice(["", "", " "])
    return glue.join(parts)


def is_letter(ch):
    """A letter, digit or combining mark outside ASCII of a script written with blanks (the
    fixture holds no Thai, Lao, Khmer, Myanmar or kana, and its Chinese characters are
    excluded)."""
    if ord(ch) < 0x80 or unicodedata.name(ch, "").startswith("CJK"):
        return False
    if 0xFE00 <= ord(ch) <= 0xFE0F:
        return False
    category = unicodedata.category(ch)
    return category[0] == "L" or category in ("Nd", "Mn", "Mc")


def word_shape(token):
    """"ascii", "letters" or None for a token that is never joined."""
    letters = False
    for ch in token:
        if ch.isascii() and ch.isalnum():
            continue
        if not is_letter(ch):
            return None
        letters = True
    return "letters" if letters else "ascii"


def join_letter_words(tokens):
    out, i = [], 0
    while i < len(tokens):
        end = i + 1
        if word_shape(tokens[i]) is not None:
            while end < len(tokens) and word_shape(tokens[end]) is not None:
                end += 1
        group = tokens[i:end]
        if any(word_shape(t) == "letters" for t in group):
            out.append("".join(group))
        else:
            out.extend(group)
        i = end
    return out


def main():
    rng = random.Random(20261217)
    lines = ["", "a", "向量", " ", "hello world", "hello  world", "龘", "ABC123def",
             "C++和Python", "abc数据库xyz"]
    lines += [random_line(rng) for _ in range(390)]
    jieba.setLogLevel(60)
    out = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "segment",
                       "reference.jsonl")
    with open(out, "w", encoding="utf-8") as f:
        for line in lines:
            tokens = join_letter_words(list(jieba.cut(line, HMM=False)))
            f.write(json.dumps({"text": line, "tokens": tokens}, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
