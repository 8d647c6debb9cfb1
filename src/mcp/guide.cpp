/*
 * Holds the manual that a connected agent reads, as one Markdown text compiled into the program,
 * and hands out a view of it. The text is fixed at build time: agent_guide takes no arguments and
 * reads no settings, so the defaults, limits, tool names and paths it quotes are typed in by hand.
 * A change to a default, a tool parameter or a protocol version elsewhere in the program therefore
 * has to be repeated here, or agents will act on the old rule. There is no state to set up and no
 * order of calls to keep.
 */
#include "mcp/guide.hpp"

namespace quillmere::mcp {

// Returns the same view on each call, over an array with static storage, so the caller may keep it
// for the life of the program and has nothing to free. Nothing is built or copied at run time, so
// several threads can call it at once without a lock. The size of the view counts bytes, and the
// Chinese characters take more than one byte each, so code that cuts the text by characters has to
// decode it first.
std::string_view agent_guide() {
  // The raw literal runs from the # right after the opening parenthesis to the closing mark, a
  // parenthesis followed by GUIDE and a quote. Quotes and backslashes in between need no escaping,
  // as in the JSON client example of section 8, and a backslash followed by n would reach the
  // agent as those two characters. Line breaks and indents are part of the text, and so would be a
  // C++ comment placed inside it. The closing mark must not occur in the text, since it would end
  // the literal early.
  static constexpr std::string_view kGuide = R"GUIDE(# Quillmere — Agent 使用约定

> 本文件写**给使用 MCP 的 agent**，同时也是 MCP 资源 `quillmere://guide` 的正文。
> 目的：让 agent 知道数据在哪、什么能被索引、每个工具的语义，以及什么时候必须说“没有”。

## 0. 最快上手

1. `list_scope`：拿到路径、规模、可用工具和预算。
2. `search_kb`：找证据（带 path、行号和 `chunk_id`）。
3. `read_doc`：需要原文措辞或上下文时读全文。
4. `ask_kb`：需要一段综合回答时再用（会消耗 token 预算）。
5. 没有 `found` 证据时不要编造：按 `suggested_queries` 换个说法再试一次。

## 1. 路径与数据在哪

绝对路径以 `list_scope.paths` 或 `quillmere paths --json` 的输出为准。相对布局如下：

| 路径 | 作用 | agent 权限 |
|---|---|---|
| `vault/` | 事实来源（任意 Markdown 文件夹，Obsidian 仓库即可） | 只读 |
| `vault/.inbox/` | 用户投放文件的收件箱，桌面端自动转换 | **不要写** |
| `vault/.inbox-archive/YYYY-MM/` | 已转换文件的原件归档（保留，不索引） | **只读，不要动** |
| `vault/.inbox-failed/` | 无法转换的原件，旁边的 `<文件名>.reason.txt` 写着原因（保留，不索引） | **只读，不要动** |
| `vault/_inbox_mcp/`（可由 `write_dir` 配置） | agent 写入的落点 | 通过工具写 |
| `%APPDATA%/quillmere/mcp.json` | MCP 开关（写权限、预算、HTTP、允许列表） | 不要直接改 |
| `%APPDATA%/quillmere/mcp-audit.jsonl` | 调用审计（工具、耗时、查询词） | 只读 |
| `%APPDATA%/quillmere/mcp-usage.jsonl` | token 账本 | 只读 |

## 2. 什么会被索引

- 直接索引：任意子目录下的 `md`、`markdown`、`txt`；名字以 `.` 开头的目录和文件会被跳过。
- 间接索引：`pdf`、`docx`、`pptx`、`xlsx`、`csv`、`html`、`epub` 先放进 `.inbox`，由内置转换器转成 Markdown。
- 转换后的笔记落在 `资料/论文|文档|演示|表格|网页|电子书/`，原件移到 `.inbox-archive/YYYY-MM/`。
- 转换失败（扫描版 PDF、损坏文件、转换时程序退出）的原件移到 `.inbox-failed/`，不会生成空笔记，也不再自动重试。
- 未下载完的 `.part`、`.crdownload`、`.download`、`.tmp` 和 `~$*` 不处理。
- **不要建议用户把 PDF 直接放进仓库根目录**：那样不会被索引，必须经过 `.inbox`。

### front matter（决定视图、过滤与排序）

```yaml
---
knowledge_stage: raw      # raw = 资料，digest = 消化后的摘要，opinion = 我自己的判断
importance: 3             # 1-5，只做轻微的排序调整，不做过滤
tags: [RAG, 检索]          # 问题里的 #标签 会严格过滤；层级标签 rag 匹配 rag/进阶，反之不成立
expire_at: 2026-12-31     # 过了这一天自动退出检索
---
```

`knowledge_stage` 决定视图：`my_opinion_lib` 只收 `opinion`。把外部资料标成 opinion 会污染“我的观点”。

### 视图（search_kb/ask_kb 的 view）

| view | 含义 |
|---|---|
| `all` | 全部（默认） |
| `my_opinion_lib` | 我的观点 |
| `material_lib` | 外部资料 |
| `timeline_lib` | 按时间 |
| `archive_lib` | 已归档 |

## 3. 收件箱（.inbox）规则

- 桌面端的监视器每 1 秒看一次收件箱的内容指纹，连续 2 秒不变才处理，所以正在写入的文件不会被动；新安装默认开启。
- 文本文件（md/txt）移到 `write_dir/_from_inbox/`，之后它们本身就是被索引的文档（不是副本）。
- 其它文档转换到 `资料/<类别>/`，原件归档，从不删除。
- 幂等：同一个 `source_file + content_hash` 不会产生第二份；同名但内容不同的 Markdown 文件加 `-2`。
- 失败时原件移到 `.inbox-failed/` 等待修复（原因在同名的 `.reason.txt`，也列在桌面端的“系统诊断”里）；修好后重新放进 `.inbox` 会再试一次。agent 不得替用户删除。
- **转换不是 agent 的工作**：需要时告诉用户“丢进 .inbox”，或运行 `quillmere inbox --apply`。

## 4. 工具参考

### 读

| 工具 | 参数 | 说明 |
|---|---|---|
| `list_scope` | 无 | 路径、笔记数与 chunk 数、索引版本、可用工具、预算、收件箱规则 |
| `search_kb` | `query`（必填）；`limit` 1-20，默认 6；`view`；`scope` 路径前缀；`tags`；`mode` hybrid/semantic/keyword；`require` 必须出现的词；`since`/`until`（按修改时间）；`snippet_chars` 默认 600，0 = 只要元数据；`prefer_opinion`；`time_decay` | 混合检索（向量 + BM25 + RRF，k=60，final_k=6，第二跳最多再加 2 条） |
| `read_doc` | `path`（必填）；`offset` 按字符；`limit` 默认 4000，最多 40000 | 返回 `mtime_ms`、`total_chars`、`next_offset`；引用必须指向行号 |
| `ask_kb` | `question`（必填）；`view`；`limit` 1-12；`prefer_opinion`；`time_decay` | 检索 + 语言模型 + 引用校验；没有配置模型时退化为只检索 |
| `index_status` | 无 | 待处理与失败数量、最近一次入库时间 |

`search_kb` 返回里的 `evidence`：

- `found`：可以回答，引用 `path` 和 `line_start..line_end`。
- `weak_evidence`：只是相关，必须说“库里没有直接答案”。
- `no_evidence`：**不要编造**；用 `suggested_queries` 重试一次，仍然没有就直接说没有。

第一次没有证据时，系统会自动用关键词重试一次，返回里的 `rewritten_query` 是实际执行的查询；但观点类问题、带时间条件或带标签条件的问题不会这样放宽。文件名和编号（例如以章节号 3-4 开头的笔记标题）会匹配路径和标题。命中短文档（12 个 chunk 及以下）时，它的其它 chunk 也会进入上下文；回答仍说证据不足时，系统会再用命中文档的全文试一次（走非流式路径），所以答案在笔记后半部分也不必手动 `read_doc`。问题中的“发分/分发”会按“推广/渠道/获客/SEO/社媒”检索，并把词语映射告诉模型，所以即使原文没有写“分发”，推广那一节也能找到。

### 索引

| 工具 | 说明 |
|---|---|
| `ingest_now` | 增量入库仓库里新增和修改的笔记，**只扫描仓库**，从不处理 `.inbox` |
| `index_status` | 确认写入或入库是否完成 |

### 写（默认关，用户开 `allow_write` 后出现）

| 工具 | 参数 | 规则 |
|---|---|---|
| `remember` | `text`（必填）；`tags` | 在 `write_dir/` 新建文件，自动加 front matter（`raw`）和审计，从不覆盖 |
| `append_note` | `path`；`text` | 只能追加到 `write_dir/` 里**已经存在的**文件 |
| `append_to_doc` | `path`；`text`；`expected_mtime_ms` | 只允许 `write_dir/` 和 `write_allow_paths`；先调用 `read_doc` 取得 `mtime_ms`，文件在那之后变过就拒绝 |

每次写入默认最多 256 KB；`ingest_after_write=true` 时写入的笔记会自动入库。

### 维护（默认关，用户开 `allow_maintenance` 后出现）

| 工具 | 语义 |
|---|---|
| `archive_doc` | 只从常规视图隐藏（归档视图仍可见），不动原文件，可以恢复 |
| `forget_doc` | 所有视图都检索不到，数据保留，可以恢复 |
| `restore_doc` | 恢复正常（只恢复与当前内容一致的 chunk） |
| `reindex` | 删除并重建派生索引，需要几分钟到几十分钟，**期间无法检索**；只在用户明确要求时使用 |

归档和遗忘记录在 `documents.excluded_reason`，重新入库不会把它们带回来。

## 5. 工具档位与开关

默认只列出六个工具：`search_kb`、`ask_kb`、`read_doc`、`list_scope`、`index_status`、`ingest_now`。

| 档位 | 默认 | 打开方式（`%APPDATA%/quillmere/mcp.json`） |
|---|---|---|
| 内容写入 | 关 | `allow_write: true`，可配 `write_dir`、`write_allow_paths`、`max_write_bytes` |
| 维护 | 关 | `allow_maintenance: true` |
| 只读进程 | 关 | `read_only: true` 或命令行 `--read-only`（只列出五个读工具，可与桌面端同时运行） |
| HTTP | 关 | `http: "127.0.0.1:3939"` 或 `--http`（**只接受回环地址**） |

写入默认落在 `_inbox_mcp`，`ingest_after_write` 默认为 true。临时覆盖用环境变量 `QUILLMERE_MCP_ALLOW_WRITE`、`_WRITE_DIR`、`_INGEST_AFTER_WRITE`、`_WRITE_ALLOW`、`_ASK_TIMEOUT_SECS`、`_DAILY_TOKENS`、`_WEEKLY_TOKENS`、`_READ_ONLY`、`_ALLOW_MAINTENANCE`、`_HTTP`。

## 6. 预算、审计与超时

- 默认每天 100000 token、每周 500000 token。
- `ask_kb` **在调用模型之前检查预算**，用完就立即拒绝（不要反复重试）。
- 读取和检索不计 token；`ask_kb` 成功后按实际用量记账。
- 每次 `tools/call` 都写一行审计（工具、耗时、查询词），可在桌面端「Agent 活动」里查看。
- 单次 `ask_kb` 默认 120 秒超时（`ask_timeout_secs`，0 = 不限）。

## 7. MCP 资源与提示词

- `quillmere://guide`：本文档（资源列表的第一项）。
- `quillmere://doc/<percent-encoded 相对路径>`：任意 md 或 txt 笔记；`resources/list` 每页 200 条，带 `nextCursor`。
- 提示词：`weekly-digest`（`since` 可选）、`find-my-view`（`topic`）、`summarize-note`（`path`）。

## 8. 连接方式

- 标准输入输出：`quillmere mcp`（大多数客户端）。
- Streamable HTTP：`quillmere mcp --http 127.0.0.1:3939`，只监听回环地址。
- 协议版本最高 `2025-06-18`，兼容 `2025-03-26` 和 `2024-11-05`。
- 客户端配置示例：`{"mcpServers":{"quillmere":{"command":"<安装目录>/quillmere.exe","args":["mcp"]}}}`

## 9. 失败时怎么办

| 现象 | 正确反应 |
|---|---|
| `no_evidence` | 按 `suggested_queries` 换说法重试一次，仍然没有就直接说没有 |
| `index_status` 里 pending > 0 | 先调用 `ingest_now`，再检索 |
| `append_to_doc` 报 mtime 冲突 | 重新 `read_doc` 取得最新内容和 `mtime_ms`，不要绕过 |
| `tools/list` 里没有写工具 | 用户没有开启写入，请用户在设置或 MCP 配置里打开 |
| `ask_kb` 报预算用完 | 说明额度已用完，不要再调用；让用户调高 `daily_token_budget` 或等到明天 |
| `.inbox` 里有转换残留 | 告诉用户文件名和原因（扫描版 PDF 需要 OCR），不要删除原件 |
| 路径因在仓库外被拒绝 | 只用仓库内的相对路径，不要尝试 `..` 或绝对路径 |

## 10. 绝对不要

- 没有 `found` 证据时编造答案，或把 `weak_evidence` 当作强证据。
- 往 `.inbox` 里写东西，或修改、移动 `.inbox-archive`。
- 直接改 SQLite、向量表或全文索引；索引只能通过入库、索引或重建来改变。
- 没有用户明确要求就调用 `reindex`。
- 把外部资料标成 `knowledge_stage: opinion`。
- 声称“我记住了”；笔记是否已入库以 `index_status` 为准。

## 11. 对外部程序

外部程序或脚本需要路径时，请用户运行 `quillmere paths --json`（返回 vault、inbox、inbox_mcp、data_dir 等）。它们产出的文本放进 `inbox_mcp`（直接索引），其它文件放进 `.inbox`（自动转换）。
)GUIDE";
  // The view took its length at compile time by counting up to the literal's terminating zero, so
  // the line break after the last sentence is included and the zero is not. Returning it copies a
  // pointer and a length, and the pointer stays good because kGuide is static.
  return kGuide;
}

}  // namespace quillmere::mcp
