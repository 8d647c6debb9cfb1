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

The vocabulary covers the common CJK block, CJK and full-width punctuation and ASCII word
pieces. Token vectors are random (fixed seed) and nearly orthogonal; the encoder averages
them through an attention layer whose queries and keys are zero (uniform attention), so
the [CLS] output is a bag-of-tokens projection: texts that share tokens get nearby vectors
once pooled and normalised. The cross-encoder scores a pair by the dot product of the mean
token vectors of its two segments, so passages sharing the question's tokens score higher.
Everything is deterministic.
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
REVISION = "5f3a1c0de0c0ffee000000000000000000000001"
HEAD_DIM = 16
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
ENGLISH_WORDS = """the of and to in is was for on that with as by at from it an be this are or
which not but have has had were their one all can more when there so what about would into
than its only other new some time these two may first then do any like my now over such our
man me even most made after also did many before must through back years where much your way
well down should because each just those people how too little state good very make world
still own see men work long get here between both life being under never day same another
know while last might us great old year off come since against go came right used take three
note notes vault search index model question answer chunk embedding rerank knowledge base
local file folder python rust code data test hello world apple banana cherry""".split()
WORD_PIECES = ["##s", "##es", "##ed", "##ing", "##ly", "##er", "##est", "##tion", "##ment",
               "##ness", "##able", "##al", "##ive", "##ize", "##ful"]


def vocabulary():
    tokens = list(SPECIALS)
    seen = set(tokens)

    def add(token):
        if token not in seen:
            seen.add(token)
            tokens.append(token)

    for code in range(33, 127):
        add(chr(code))
    for code in range(33, 127):
        if chr(code).isalnum():
            add("##" + chr(code))
    for word in ENGLISH_WORDS:
        add(word)
    for piece in WORD_PIECES:
        add(piece)
    for code in list(range(0x3001, 0x3040)) + list(range(0xFF01, 0xFF5F)):
        add(chr(code))
    for code in range(0x4E00, 0xA000):
        add(chr(code))
    return tokens


def token_table(rng, size, hidden):
    table = rng.standard_normal((size, hidden)).astype(np.float32)
    # [PAD] contributes nothing; [CLS] and [SEP] only a little, so that an empty text still
    # has a direction but shared framing tokens do not make unrelated texts look alike.
    table[0] = 0.0
    table[2] *= 0.05
    table[3] *= 0.05
    return table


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


def encoder_graph(rng, vocab_size, hidden, with_types):
    """Embeddings and one self-attention layer with uniform attention."""
    inits = [
        const("word_embeddings", token_table(rng, vocab_size, hidden)),
        const("position_embeddings",
              (0.01 * rng.standard_normal((512, hidden))).astype(np.float32)),
        # One narrow attention head: queries and keys are zero, so attention is uniform.
        const("query_weight", np.zeros((hidden, HEAD_DIM), np.float32)),
        const("key_weight", np.zeros((hidden, HEAD_DIM), np.float32)),
        const("value_weight", np.linalg.qr(rng.standard_normal((hidden, hidden)))[0]
              .astype(np.float32)),
        const("one", np.array(1.0, np.float32)),
        const("mask_penalty", np.array(-10000.0, np.float32)),
        const("scale", np.array(1.0 / np.sqrt(HEAD_DIM), np.float32)),
        const("zero_i", np.array(0, np.int64)),
        const("one_i", np.array(1, np.int64)),
        const("axis_1", np.array([1], np.int64)),
    ]
    nodes = [
        helper.make_node("Gather", ["word_embeddings", "input_ids"], ["word"]),
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "one_i"], ["seq_len"], axis=0),
        helper.make_node("Range", ["zero_i", "seq_len", "one_i"], ["positions"]),
        helper.make_node("Gather", ["position_embeddings", "positions"], ["position"]),
        helper.make_node("Add", ["word", "position"], ["embedded_wp"]),
    ]
    if with_types:
        inits.append(const("type_embeddings",
                           (0.01 * rng.standard_normal((2, hidden))).astype(np.float32)))
        nodes += [
            helper.make_node("Gather", ["type_embeddings", "token_type_ids"], ["segment"]),
            helper.make_node("Add", ["embedded_wp", "segment"], ["embedded"]),
        ]
    else:
        nodes.append(helper.make_node("Identity", ["embedded_wp"], ["embedded"]))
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
        helper.make_node("MatMul", ["probs", "value"], ["last_hidden_state"]),
    ]
    return nodes, inits


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="quillmere-test-models")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def embedding_model(path, vocab_size, hidden=512):
    rng = np.random.default_rng(20240511)
    nodes, inits = encoder_graph(rng, vocab_size, hidden, with_types=True)
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                           ["batch", "sequence", hidden])
    save(helper.make_graph(nodes, "bert_encoder", bert_inputs(), [output], inits), path)


def xlmr_encoder(path, vocab_size=4000, hidden=64):
    rng = np.random.default_rng(20240513)
    nodes, inits = encoder_graph(rng, vocab_size, hidden, with_types=False)
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                           ["batch", "sequence", hidden])
    save(helper.make_graph(nodes, "xlmr_encoder", bert_inputs(with_types=False), [output],
                           inits), path)


def cross_encoder(path, vocab_size, hidden=128):
    """logits = 8 * <mean of segment A's token vectors, mean of segment B's>."""
    rng = np.random.default_rng(20240512)
    table = token_table(rng, vocab_size, hidden) / np.sqrt(hidden)
    table[2] = table[3] = 0.0
    inits = [
        const("word_embeddings", table.astype(np.float32)),
        const("one", np.array(1.0, np.float32)),
        const("tiny", np.array(1e-6, np.float32)),
        const("gain", np.array(8.0, np.float32)),
        const("axis_1", np.array([1], np.int64)),
        const("axis_last", np.array([-1], np.int64)),
    ]
    nodes = [
        helper.make_node("Gather", ["word_embeddings", "input_ids"], ["tokens"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["token_type_ids"], ["type_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["mask_f", "type_f"], ["second"]),
        helper.make_node("Sub", ["mask_f", "second"], ["first"]),
    ]
    for side in ("first", "second"):
        nodes += [
            helper.make_node("Unsqueeze", [side, "axis_last"], [f"{side}_3d"]),
            helper.make_node("Mul", ["tokens", f"{side}_3d"], [f"{side}_tokens"]),
            helper.make_node("ReduceSum", [f"{side}_tokens", "axis_1"], [f"{side}_sum"],
                             keepdims=0),
            helper.make_node("ReduceSum", [side, "axis_1"], [f"{side}_count"], keepdims=1),
            helper.make_node("Add", [f"{side}_count", "tiny"], [f"{side}_safe"]),
            helper.make_node("Div", [f"{side}_sum", f"{side}_safe"], [f"{side}_mean"]),
        ]
    nodes += [
        helper.make_node("Mul", ["first_mean", "second_mean"], ["product"]),
        helper.make_node("ReduceSum", ["product", "axis_last"], ["dot"], keepdims=1),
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
    tokens = vocabulary()

    folder = snapshot(out_dir, "bge-small-zh-v1.5")
    embedding_model(os.path.join(folder, "onnx", "model.onnx"), len(tokens))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(tokens), f, ensure_ascii=False)

    folder = snapshot(out_dir, "bge-reranker-base")
    cross_encoder(os.path.join(folder, "model.onnx"), len(tokens))
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(tokens) + "\n")

    xlmr_encoder(os.path.join(out_dir, "xlmr-encoder.onnx"))


if __name__ == "__main__":
    main()
