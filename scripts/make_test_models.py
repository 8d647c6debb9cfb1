#!/usr/bin/python3
"""Generates small stand-in models in the model hub's cache layout, for tests and demos.

    /usr/bin/python3 scripts/make_test_models.py OUT_DIR

writes into OUT_DIR:
  models--BAAI--bge-small-zh-v1.5   a BERT-graph text encoder (512 dims, last_hidden_state)
                                    with a WordPiece tokenizer.json
  models--BAAI--bge-reranker-base   a cross-encoder with a "logits" output and a vocab.txt
  xlmr-encoder.onnx                 an encoder that takes input_ids and attention_mask only,
                                    over a 4000-id table, for SentencePiece models that
                                    tests train themselves

The vocabulary is the common CJK block (one token per character, as the BERT normaliser
splits Chinese text), CJK and full-width punctuation, the words of the system's English
spelling dictionary (hunspell en_US, with its prefixed forms and the suffixed forms that do
not begin with the stem), every two-letter word start, every two- and three-letter
continuation piece (so that unknown words still split into distinctive pieces), and a few
suffix pieces (so that "tastes" and "tasted" share the token of "taste").

The encoder is lexical, not semantic. Every token has a fixed random direction (fixed seed,
nearly orthogonal in 512 dimensions) scaled by how informative the token is, an
inverse-frequency weight a / (a + p), p being the token's share of a frequency table:
  - Chinese characters: their counts in the segmenter's dictionary (jieba's dict.txt, each
    word's count added to each of its characters); and since single characters say little,
    each pair of adjacent characters that the dictionary holds as a word adds the word's own
    direction, weighted by the word's count (looked up in a hashed table of the pairs);
  - English: dictionary words weigh fully, a list of frequent words of no particular topic
    and word pieces less, and a short list of function words and question words (English
    and Chinese) next to nothing.
A token repeated n times in a text counts sqrt(n) times. One self-attention layer with zero
queries and keys (uniform attention) averages the token vectors into every position, and a
layer norm whose bias points along a direction no token uses gives every sentence vector the
same common part, as trained encoders have. So, between unit vectors (squared Euclidean),
texts sharing their informative words come within the strong evidence limit (0.71), texts
sharing a few fall between it and the weak limit (0.9), and texts sharing only function words
lie near 1.0, beyond both.

The cross-encoder scores a pair by the cosine of its two segments' weighted token sums, with
the same vocabulary, weights and word pairs, so passages holding the question's informative
words score highest. Everything is deterministic.
"""

import importlib.util
import json
import os
import re
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
REVISION = "5f3a1c0de0c0ffee000000000000000000000001"
HEAD_DIM = 16
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
ENGLISH_DICTIONARY = "/usr/share/hunspell/en_US.dic"
ENGLISH_AFFIXES = "/usr/share/hunspell/en_US.aff"

# Words that carry no topic of their own: articles, pronouns, auxiliaries, prepositions,
# conjunctions, question words and a few verbs every question uses.
FUNCTION_WORDS = set("""a about above after again against all also am an and any are as at
be because been before being below between both but by can could did do does doing done down
during each else ever every few for from further get gets got had has have having he her here
hers herself him himself his how i if in into is it its itself just let me might more most
much must my myself no nor not now of off on once only or other our ours ourselves out over
own same shall she should so some such than that the their theirs them themselves then there
these they this those through thus to too under until up upon us use used using very via was
we were what when where whether which while who whom whose why will with within without
would yes yet you your yours yourself yourselves many one""".split())
# Frequent English words of no particular topic: they weigh GENERIC_WEIGHT.
GENERIC_WORDS = set("""able add again ago already also always another anything around ask
asked away back bad because become best better big bring call came certain change come
could day different done else enough even ever every far feel felt few find first found
gave get give given go goes going gone good got great had happen hard help high hold
however keep kind know knew large last least left less let like little long look looked
lot made make many may maybe mean might more most move much need never new next nothing
now often okay old once open others part people perhaps place put quite rather real really
right run said same saw say see seem seemed set several show side since small something
sometimes soon still sure take taken tell than thing things think though thought three
told took top toward try tried turn two usually very want wanted way well went whole
within yes yet""".split()) - FUNCTION_WORDS
# Chinese characters that mostly mark grammar or a question rather than a topic.
FUNCTION_CHARS = set("的了是在我你他她它们吗呢吧啊么什怎哪谁这那个和与或就都也还要会能可以把被对从到为之其很更多少几该应")
# Words of notes and questions that the spelling dictionary lacks.
EXTRA_WORDS = """sqlite wal pragma nas dhcp wifi router backup backups vault markdown chunk
chunks embedding embeddings rerank reranker python rust config localhost json yaml api""".split()
SUFFIX_PIECES = ["##s", "##es", "##ed", "##ing", "##ly", "##er", "##est", "##tion", "##ment",
                 "##ness", "##able", "##al", "##ive", "##ize", "##ful"]
LETTERS = "abcdefghijklmnopqrstuvwxyz"

# Smoothing of the inverse-frequency weight a / (a + p).
CHAR_SMOOTHING = 1e-3
FUNCTION_WEIGHT = 0.02
PUNCTUATION_WEIGHT = 0.02
DIGIT_WEIGHT = 0.1
LETTER_WEIGHT = 0.1
SUFFIX_WEIGHT = 0.1
PIECE_WEIGHT = 0.5  # two-letter word starts
CONTINUATION_WEIGHTS = {2: 0.3, 3: 0.5}  # "##" pieces of two and three letters
WORD_WEIGHT = 1.0
GENERIC_WEIGHT = 0.3
# Chinese characters weigh less than English words: a Chinese word's meaning is carried by
# its pair of characters, which also counts as a word of its own.
CHAR_SCALE = 0.7
# Smoothing of the weight of a Chinese word (an adjacent character pair the dictionary holds).
WORD_SMOOTHING = 1e-4
PAIR_SCALE = 0.6
# Slots of the hashed table of word weights, and distinct word directions.
PAIR_SLOTS = 4194301
PAIR_DIRECTIONS = 8192
# Length of the common part of every sentence vector relative to its token part c: unrelated
# texts lie at 2 / (1 + c^2), about 1.0 (squared Euclidean between unit vectors).
COMMON_PART = 0.97


def is_cjk(ch):
    return 0x4E00 <= ord(ch) < 0xA000


def affix_rules():
    """The spelling dictionary's prefix and suffix rules: flag -> [(kind, strip, add, test)]."""
    rules = {}
    with open(ENGLISH_AFFIXES, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0] in ("PFX", "SFX"):
                kind, flag, strip, add, condition = parts[:5]
                pattern = condition + "$" if kind == "SFX" else "^" + condition
                rules.setdefault(flag, []).append(
                    (kind, "" if strip == "0" else strip, "" if add == "0" else add,
                     re.compile(pattern)))
    return rules


def dictionary_words():
    """Lower-case alphabetic words of three letters or more from the English dictionary: its
    stems, the stems with their prefixes, and the suffixed forms that do not begin with the
    stem (taste -> tasting, try -> tried). Forms that do (tastes, tasted) are left to the
    suffix pieces, so that they share the stem's token."""
    rules = affix_rules()
    words = set()
    with open(ENGLISH_DICTIONARY, encoding="utf-8", errors="replace") as f:
        next(f)  # the entry count
        for line in f:
            stem, _, flags = line.strip().partition("/")
            if not (stem.isascii() and stem.isalpha()):
                continue
            stem = stem.lower()
            words.add(stem)
            for flag in flags:
                for kind, strip, add, test in rules.get(flag, []):
                    if not test.search(stem) or "'" in add:
                        continue
                    if kind == "PFX":
                        words.add(add + stem)
                    else:
                        form = (stem[:-len(strip)] if strip else stem) + add
                        if not form.startswith(stem):
                            words.add(form)
    return sorted(w for w in words if 3 <= len(w) <= 20)


def chinese_dictionary():
    """The segmenter's dictionary (jieba's dict.txt): word -> count."""
    spec = importlib.util.find_spec("jieba")
    if spec is None or spec.origin is None:
        sys.exit("make_test_models.py needs Debian's python3-jieba (its dict.txt)")
    counts = {}
    with open(os.path.join(os.path.dirname(spec.origin), "dict.txt"), encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and all(is_cjk(ch) for ch in parts[0]):
                counts[parts[0]] = counts.get(parts[0], 0) + int(parts[1])
    return counts


def character_shares(words):
    """Each character's share of the dictionary's counts, every word's count going to each of
    its characters."""
    counts = {}
    for word, count in words.items():
        for ch in word:
            counts[ch] = counts.get(ch, 0) + count
    total = sum(counts.values())
    return {ch: n / total for ch, n in counts.items()}


def word_pair_weights(words, ids):
    """Weights of adjacent character pairs, keyed by (left id, right id): a two-character word
    weighs by its own count; the inner pairs of longer words take the word's weight, unless
    they are words themselves."""
    total = sum(words.values())
    pairs = {}
    for word, count in sorted(words.items(), key=lambda item: len(item[0])):
        weight = PAIR_SCALE * WORD_SMOOTHING / (WORD_SMOOTHING + count / total)
        for i in range(len(word) - 1):
            pairs.setdefault((ids[word[i]], ids[word[i + 1]]), weight)
    return pairs


def vocabulary():
    """The tokens in id order and each token's weight."""
    tokens = []
    weights = {}

    def add(token, weight):
        if token not in weights:
            tokens.append(token)
        weights[token] = weight

    for token, weight in zip(SPECIALS, [0.0, 0.05, FUNCTION_WEIGHT, FUNCTION_WEIGHT, 0.0]):
        add(token, weight)
    for code in range(33, 127):
        ch = chr(code)
        add(ch, LETTER_WEIGHT if ch.isalpha() else DIGIT_WEIGHT if ch.isdigit()
            else PUNCTUATION_WEIGHT)
        if ch.isalnum():
            add("##" + ch, LETTER_WEIGHT if ch.isalpha() else DIGIT_WEIGHT)
    for first in LETTERS:
        for second in LETTERS:
            add(first + second, PIECE_WEIGHT)
            add("##" + first + second, CONTINUATION_WEIGHTS[2])
            for third in LETTERS:
                add("##" + first + second + third, CONTINUATION_WEIGHTS[3])
    for word in dictionary_words() + EXTRA_WORDS:
        add(word, WORD_WEIGHT)
    for piece in SUFFIX_PIECES:
        add(piece, SUFFIX_WEIGHT)
    for word in GENERIC_WORDS:
        add(word, GENERIC_WEIGHT)
    for word in FUNCTION_WORDS:
        add(word, FUNCTION_WEIGHT)
    for code in list(range(0x3001, 0x3040)) + list(range(0xFF01, 0xFF5F)):
        ch = chr(code)
        add(ch, DIGIT_WEIGHT if ch.isalnum() else PUNCTUATION_WEIGHT)
    shares = character_shares(chinese_dictionary())
    for code in range(0x4E00, 0xA000):
        ch = chr(code)
        share = shares.get(ch, 0.0)
        add(ch, FUNCTION_WEIGHT if ch in FUNCTION_CHARS
            else CHAR_SCALE * CHAR_SMOOTHING / (CHAR_SMOOTHING + share))
    return tokens, np.array([weights[t] for t in tokens], np.float32)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def bert_inputs(with_types=True):
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "sequence"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "sequence"]),
    ]
    if with_types:
        inputs.append(
            helper.make_tensor_value_info("token_type_ids", TensorProto.INT64,
                                          ["batch", "sequence"]))
    return inputs


def random_directions(rng, count, basis):
    """`count` random unit vectors in the span of `basis`' columns, as 8-bit integers."""
    directions = np.empty((count, basis.shape[0]), np.int8)
    for start in range(0, count, 8192):
        block = rng.standard_normal((min(8192, count - start), basis.shape[1]),
                                    dtype=np.float32) @ basis.T
        block /= np.linalg.norm(block, axis=1, keepdims=True)
        directions[start:start + len(block)] = np.clip(np.rint(block * QUANT), -127, 127)
    return directions


def pair_table(word_pairs, vocab_size):
    """Word weights in 8-bit steps, hashed by slot = (left id * vocab size + right id) mod
    PAIR_SLOTS; a slot two words share keeps the greater weight."""
    table = np.zeros(PAIR_SLOTS, np.uint8)
    for (left, right), weight in word_pairs.items():
        slot = (left * vocab_size + right) % PAIR_SLOTS
        table[slot] = max(table[slot], int(round(weight * 255)))
    return table


def weighted_token_table(rng, weights, basis, word_pairs, first_cjk, segments=False):
    """Nodes computing "word": at each position, its token's unit direction (rows of `basis`
    combined at random, stored as 8-bit integers) times the token's weight, plus, when it and
    the next token are Chinese characters that form a word, the word's direction times the
    word's weight. With `segments`, repetitions are counted within each segment
    (token_type_ids) of a pair."""
    vocab_size = len(weights)
    directions = random_directions(rng, vocab_size, basis)
    inits = [
        const("directions", directions),
        const("token_weights", (weights / QUANT).astype(np.float32)),
        const("last_axis", np.array([-1], np.int64)),
        const("row_axis", np.array([1], np.int64)),
        const("once", np.array(1.0, np.float32)),
        const("minus_half", np.array(-0.5, np.float32)),
    ]
    nodes = [
        helper.make_node("Gather", ["directions", "input_ids"], ["codes"]),
        helper.make_node("Cast", ["codes"], ["unit"], to=TensorProto.FLOAT),
        helper.make_node("Gather", ["token_weights", "input_ids"], ["w"]),
        helper.make_node("Unsqueeze", ["w", "last_axis"], ["w3"]),
        # How often each position's token occurs in its text: a token seen n times adds up to
        # sqrt(n) times its vector, so repetition counts, but less than linearly.
        helper.make_node("Unsqueeze", ["input_ids", "last_axis"], ["ids_col"]),
        helper.make_node("Unsqueeze", ["input_ids", "row_axis"], ["ids_row"]),
        helper.make_node("Equal", ["ids_col", "ids_row"], ["same_id"]),
    ]
    if segments:
        nodes += [
            helper.make_node("Unsqueeze", ["token_type_ids", "last_axis"], ["types_col"]),
            helper.make_node("Unsqueeze", ["token_type_ids", "row_axis"], ["types_row"]),
            helper.make_node("Equal", ["types_col", "types_row"], ["same_segment"]),
            helper.make_node("And", ["same_id", "same_segment"], ["same"]),
        ]
    else:
        nodes.append(helper.make_node("Identity", ["same_id"], ["same"]))
    nodes += [
        helper.make_node("Cast", ["same"], ["same_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["attention_mask"], ["present"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["present", "row_axis"],
                         ["present_row"]),
        helper.make_node("Mul", ["same_f", "present_row"], ["seen"]),
        helper.make_node("ReduceSum", ["seen", "last_axis"], ["count"],
                         keepdims=1),
        helper.make_node("Max", ["count", "once"], ["count_1"]),
        helper.make_node("Pow", ["count_1", "minus_half"],
                         ["repeat_scale"]),
        helper.make_node("Mul", ["w3", "repeat_scale"], ["w_tf"]),
        helper.make_node("Mul", ["unit", "w_tf"], ["token_part"]),
    ]
    inits += [
        const("pair_weights", pair_table(word_pairs, vocab_size)),
        const("pair_directions", random_directions(rng, PAIR_DIRECTIONS, basis)),
        const("pair_scale", np.array(1.0 / (255 * QUANT), np.float32)),
        const("vocab_size", np.array(vocab_size, np.int64)),
        const("pair_slots", np.array(PAIR_SLOTS, np.int64)),
        const("pair_direction_count", np.array(PAIR_DIRECTIONS, np.int64)),
        const("first_cjk", np.array(first_cjk, np.int64)),
        const("slice_0", np.array([0], np.int64)),
        const("slice_1", np.array([1], np.int64)),
        const("slice_minus_1", np.array([-1], np.int64)),
        const("slice_end", np.array([2**62], np.int64)),
        const("pad_last_position", np.array([0, 0, 0, 0, 1, 0], np.int64)),
    ]
    nodes += [
        helper.make_node("Slice", ["input_ids", "slice_0", "slice_minus_1", "slice_1"], ["left"]),
        helper.make_node("Slice", ["input_ids", "slice_1", "slice_end", "slice_1"], ["right"]),
        helper.make_node("GreaterOrEqual", ["left", "first_cjk"], ["left_cjk"]),
        helper.make_node("GreaterOrEqual", ["right", "first_cjk"], ["right_cjk"]),
        helper.make_node("And", ["left_cjk", "right_cjk"], ["both_cjk"]),
        helper.make_node("Cast", ["both_cjk"], ["both_cjk_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["left", "vocab_size"], ["left_scaled"]),
        helper.make_node("Add", ["left_scaled", "right"], ["pair_key"]),
        helper.make_node("Mod", ["pair_key", "pair_slots"], ["pair_slot"]),
        helper.make_node("Gather", ["pair_weights", "pair_slot"], ["pair_code"]),
        helper.make_node("Cast", ["pair_code"], ["pair_code_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["pair_code_f", "pair_scale"], ["pair_w_any"]),
        helper.make_node("Mul", ["pair_w_any", "both_cjk_f"], ["pair_w"]),
        helper.make_node("Unsqueeze", ["pair_w", "last_axis"], ["pair_w3"]),
        helper.make_node("Mod", ["pair_slot", "pair_direction_count"], ["pair_row"]),
        helper.make_node("Gather", ["pair_directions", "pair_row"], ["pair_dir_codes"]),
        helper.make_node("Cast", ["pair_dir_codes"], ["pair_unit"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["pair_unit", "pair_w3"], ["pair_part"]),
        helper.make_node("Pad", ["pair_part", "pad_last_position"], ["pair_padded"],
                         mode="constant"),
        helper.make_node("Add", ["token_part", "pair_padded"], ["word"]),
    ]
    return nodes, inits


# 8-bit steps per unit of a direction's component (components of a random unit vector in
# 512 dimensions stay well inside ±127 / QUANT).
QUANT = 600.0


def encoder_graph(rng, hidden, with_types, word_nodes, word_inits, noise, value=None,
                  layer_norm=None):
    """Embeddings and one self-attention layer with uniform attention, then an optional
    layer norm (gamma, beta); `word_nodes` compute "word" from input_ids; position and
    segment embeddings are noise of size `noise`; `value` defaults to a random rotation."""
    if value is None:
        value = np.linalg.qr(rng.standard_normal((hidden, hidden)))[0].astype(np.float32)
    inits = word_inits + [
        const("position_embeddings",
              (noise * rng.standard_normal((512, hidden))).astype(np.float32)),
        # One narrow attention head: queries and keys are zero, so attention is uniform.
        const("query_weight", np.zeros((hidden, HEAD_DIM), np.float32)),
        const("key_weight", np.zeros((hidden, HEAD_DIM), np.float32)),
        const("value_weight", value),
        const("one", np.array(1.0, np.float32)),
        const("mask_penalty", np.array(-10000.0, np.float32)),
        const("scale", np.array(1.0 / np.sqrt(HEAD_DIM), np.float32)),
        const("zero_i", np.array(0, np.int64)),
        const("one_i", np.array(1, np.int64)),
        const("axis_1", np.array([1], np.int64)),
    ]
    nodes = word_nodes + [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "one_i"], ["seq_len"], axis=0),
        helper.make_node("Range", ["zero_i", "seq_len", "one_i"], ["positions"]),
        helper.make_node("Gather", ["position_embeddings", "positions"], ["position"]),
        helper.make_node("Add", ["word", "position"], ["embedded_wp"]),
    ]
    if with_types:
        inits.append(const("type_embeddings",
                           (noise * rng.standard_normal((2, hidden))).astype(np.float32)))
        nodes += [
            helper.make_node("Gather", ["type_embeddings", "token_type_ids"], ["segment"]),
            helper.make_node("Add", ["embedded_wp", "segment"], ["embedded"]),
        ]
    else:
        nodes.append(helper.make_node("Identity", ["embedded_wp"], ["embedded"]))
    attended = "attended" if layer_norm is not None else "last_hidden_state"
    nodes += [
        helper.make_node("MatMul", ["embedded", "query_weight"], ["query"]),
        helper.make_node("MatMul", ["embedded", "key_weight"], ["key"]),
        helper.make_node("MatMul", ["embedded", "value_weight"], ["value"]),
        helper.make_node("Transpose", ["key"], ["key_t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["query", "key_t"], ["raw_scores"]),
        helper.make_node("Mul", ["raw_scores", "scale"], ["scores"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one", "mask_f"], ["masked_out"]),
        helper.make_node("Mul", ["masked_out", "mask_penalty"], ["bias_2d"]),
        helper.make_node("Unsqueeze", ["bias_2d", "axis_1"], ["bias"]),
        helper.make_node("Add", ["scores", "bias"], ["biased"]),
        helper.make_node("Softmax", ["biased"], ["probs"], axis=-1),
        helper.make_node("MatMul", ["probs", "value"], [attended]),
    ]
    if layer_norm is not None:
        gamma, beta = layer_norm
        inits += [const("norm_gamma", gamma), const("norm_beta", beta)]
        nodes.append(helper.make_node("LayerNormalization", [attended, "norm_gamma", "norm_beta"],
                                      ["last_hidden_state"], axis=-1, epsilon=1e-12))
    return nodes, inits


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="quillmere-test-models")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def output_space(rng, hidden):
    """An orthonormal basis of R^hidden: the all-ones direction (removed by a layer norm's
    centring), the common direction, then the token space."""
    seed = rng.standard_normal((hidden, hidden))
    seed[:, 0] = 1.0
    basis = np.linalg.qr(seed)[0]
    return basis[:, 1], basis[:, 2:]


def embedding_model(path, weights, word_pairs, first_cjk, hidden=512):
    rng = np.random.default_rng(20240511)
    common, token_space = output_space(rng, hidden)
    value = np.linalg.qr(rng.standard_normal((hidden, hidden)))[0].astype(np.float32)
    # Directions are drawn in the token space of the output and turned back through the
    # value projection, so that after attention the token part never touches the common part.
    word_nodes, word_inits = weighted_token_table(
        rng, weights, (value @ token_space).astype(np.float32), word_pairs, first_cjk)
    beta = (COMMON_PART * np.sqrt(hidden) * common).astype(np.float32)
    nodes, inits = encoder_graph(rng, hidden, True, word_nodes, word_inits, noise=1e-5,
                                 value=value, layer_norm=(np.ones(hidden, np.float32), beta))
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                           ["batch", "sequence", hidden])
    save(helper.make_graph(nodes, "bert_encoder", bert_inputs(), [output], inits), path)


def xlmr_encoder(path, vocab_size=4000, hidden=64):
    """Unweighted random token vectors: SentencePiece tests only need a working graph."""
    rng = np.random.default_rng(20240513)
    table = rng.standard_normal((vocab_size, hidden)).astype(np.float32)
    table[0] = 0.0
    table[2] *= 0.05
    table[3] *= 0.05
    word_nodes = [helper.make_node("Gather", ["word_embeddings", "input_ids"], ["word"])]
    nodes, inits = encoder_graph(rng, hidden, False, word_nodes,
                                 [const("word_embeddings", table)], noise=0.01)
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                           ["batch", "sequence", hidden])
    save(helper.make_graph(nodes, "xlmr_encoder", bert_inputs(with_types=False), [output],
                           inits), path)


def cross_encoder(path, weights, word_pairs, first_cjk, hidden=256):
    """logits = 8 * cosine(weighted token sum of segment A, that of segment B)."""
    rng = np.random.default_rng(20240512)
    word_nodes, word_inits = weighted_token_table(
        rng, weights, np.eye(hidden, dtype=np.float32), word_pairs, first_cjk, segments=True)
    inits = word_inits + [
        const("tiny", np.array(1e-6, np.float32)),
        const("gain", np.array(8.0, np.float32)),
        const("axis_1", np.array([1], np.int64)),
    ]
    nodes = word_nodes + [
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["token_type_ids"], ["type_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["mask_f", "type_f"], ["second"]),
        helper.make_node("Sub", ["mask_f", "second"], ["first"]),
    ]
    for side in ("first", "second"):
        nodes += [
            helper.make_node("Unsqueeze", [side, "last_axis"], [f"{side}_3d"]),
            helper.make_node("Mul", ["word", f"{side}_3d"], [f"{side}_tokens"]),
            helper.make_node("ReduceSum", [f"{side}_tokens", "axis_1"], [f"{side}_sum"],
                             keepdims=0),
            helper.make_node("ReduceL2", [f"{side}_sum"], [f"{side}_norm"], axes=[-1],
                             keepdims=1),
            helper.make_node("Add", [f"{side}_norm", "tiny"], [f"{side}_safe"]),
            helper.make_node("Div", [f"{side}_sum", f"{side}_safe"], [f"{side}_unit"]),
        ]
    nodes += [
        helper.make_node("Mul", ["first_unit", "second_unit"], ["product"]),
        helper.make_node("ReduceSum", ["product", "last_axis"], ["dot"], keepdims=1),
        helper.make_node("Mul", ["dot", "gain"], ["logits"]),
    ]
    output = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", 1])
    save(helper.make_graph(nodes, "cross_encoder", bert_inputs(), [output], inits), path)


def tokenizer_json(tokens):
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False,
                          "rstrip": False, "normalized": False, "special": True}
                         for i, t in enumerate(SPECIALS)],
        "normalizer": {"type": "BertNormalizer", "clean_text": True,
                       "handle_chinese_chars": True, "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": None,
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100,
                  "vocab": {t: i for i, t in enumerate(tokens)}},
    }


def snapshot(out_dir, repo):
    entry = os.path.join(out_dir, "models--BAAI--" + repo)
    os.makedirs(os.path.join(entry, "refs"), exist_ok=True)
    with open(os.path.join(entry, "refs", "main"), "w") as ref:
        ref.write(REVISION)
    folder = os.path.join(entry, "snapshots", REVISION)
    os.makedirs(folder, exist_ok=True)
    return folder


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_models.py OUT_DIR")
    out_dir = sys.argv[1]
    tokens, weights = vocabulary()
    ids = {token: i for i, token in enumerate(tokens)}
    word_pairs = word_pair_weights(chinese_dictionary(), ids)
    first_cjk = ids[chr(0x4E00)]

    folder = snapshot(out_dir, "bge-small-zh-v1.5")
    embedding_model(os.path.join(folder, "onnx", "model.onnx"), weights, word_pairs, first_cjk)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(tokens), f, ensure_ascii=False)

    folder = snapshot(out_dir, "bge-reranker-base")
    cross_encoder(os.path.join(folder, "model.onnx"), weights, word_pairs, first_cjk)
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(tokens) + "\n")

    xlmr_encoder(os.path.join(out_dir, "xlmr-encoder.onnx"))


if __name__ == "__main__":
    main()
