// Chinese–English switch. The page is written in Chinese; English is laid over the drawn
// document by rewriting text nodes and three attributes, keyed by the Chinese texts themselves.
// Only the interface's own texts are rewritten: whatever sits inside an element marked
// translate="no" (questions, answers, chat titles, note excerpts, paths) is the user's and
// stays as written, even where it happens to equal an interface text.
(function () {
  'use strict';
  var KEY = 'qm.ui.lang';
  var CJK = /[\u4e00-\u9fff]/;
  var ATTRS = ['placeholder', 'aria-label', 'title'];

  var EN = {
    // boot and onboarding
    '正在加载检索引擎…': 'Loading the retrieval engine…',
    '首次启动需要载入本地 embedding 模型': 'First launch loads the local embedding model',
    '正在载入本地 embedding 模型…': 'Loading the local embedding model…',
    '正在重新加载引擎…': 'Reloading the engine…',
    '选择你的知识库': 'Choose your knowledge base',
    '指向 Obsidian vault 的根目录。所有索引都建在本机，不会上传任何内容。':
      'Point to the root of your Obsidian vault. Every index is built on this machine; nothing is uploaded.',
    '知识库目录': 'Vault folder',
    '尚未选择': 'Not selected',
    '浏览…': 'Browse…',
    '下一步': 'Next',
    '上一步': 'Back',
    '接入大模型（可选）': 'Connect an LLM (optional)',
    '不配置也能用：系统会退化成「带溯源的语义搜索」，直接给你最相关的原文片段。':
      'Works without one too: the app falls back to "semantic search with sources" and gives you the most relevant passages directly.',
    '接口风格': 'API style',
    'OpenAI 兼容（DeepSeek / MiniMax / Ollama / LM Studio…）': 'OpenAI compatible (DeepSeek / MiniMax / Ollama / LM Studio…)',
    'OpenAI 兼容': 'OpenAI compatible',
    'Anthropic 兼容': 'Anthropic compatible',
    '模型名': 'Model name',
    '温度': 'Temperature',
    'API Key（存系统密钥环，不写进配置文件）': 'API key (kept in the system keyring, never in the config file)',
    '留空 = 不配置 LLM': 'Empty = no LLM',
    '开启后，你的提问与召回到的笔记片段会发送给上面这个服务商。请确认你接受这一点。':
      'Once enabled, your questions and the recalled note passages are sent to the provider above. Make sure you accept that.',
    '开始建立索引': 'Build the index',
    '把 vault 里的 Markdown 切分、向量化、建全文索引。之后每次只需「更新知识库」做增量。':
      'Splits the vault\'s Markdown into chunks, embeds them and builds the full-text index. Afterwards "Update library" only adds what changed.',
    '数据目录（索引与数据库都放这里）': 'Data folder (indexes and database live here)',
    '完成并开始建索引': 'Finish and build the index',
    '正在检查…': 'Checking…',
    '检查失败：': 'Check failed: ',
    '目录不存在或不是文件夹': 'The folder does not exist or is not a folder',
    '这个目录里没有找到可索引的文件（Markdown / txt），仍然可以继续（以后加了笔记再点「更新知识库」）':
      'No indexable files (Markdown / txt) found in this folder. You can still continue (add notes later, then click "Update library")',
    '找到': 'Found',
    '个可索引文件（Markdown / txt）': 'indexable files (Markdown / txt)',
    '本地 embedding 模型已就绪': 'The local embedding model is ready',
    '缺少本地 embedding 模型：': 'The local embedding model is missing: ',
    '下需要': 'needs the',
    '缓存。': 'cache.',
    '该模型不会联网下载：请把它的 ONNX 导出（model.onnx 或 onnx/model.onnx，以及 tokenizer.json 或 vocab.txt）放进这个缓存目录，然后重新检查。':
      'The model is never downloaded: put its ONNX export (model.onnx or onnx/model.onnx, plus tokenizer.json or vocab.txt) into this cache folder, then check again.',
    '打开目录选择器失败：': 'Could not open the folder picker: ',
    '选择数据目录失败：': 'Could not choose the data folder: ',
    '初始化失败：': 'Setup failed: ',
    '留空 = 使用默认目录': 'Empty = use the default folder',
    '；也可以填/选别的位置（例如 ~/quillmere-data）。改完保存后请点一次「重建索引」。':
      '; you can also enter or pick another folder (e.g. ~/quillmere-data). After saving a change, click "Reindex" once.',

    // main view
    '新对话': 'New chat',
    '检索范围': 'Retrieval scope',
    '最近对话': 'Recent chats',
    '检索设置': 'Retrieval settings',
    '来源条数': 'Sources',
    '优先我的观点': 'Prefer my own views',
    '时间衰减（偏向新内容）': 'Time decay (favour newer notes)',
    '设置': 'Settings',
    '系统诊断': 'Diagnostics',
    'Agent 活动': 'Agent activity',
    '打开数据目录': 'Open data folder',
    '点击打开版本与更新': 'Click for version and updates',
    '菜单': 'Menu',
    '未配置': 'Not configured',
    '已配置': 'Configured',
    '未配置（纯检索）': 'None (retrieval only)',
    '更新知识库': 'Update library',
    '重建索引': 'Reindex',
    '溯源': 'Sources',
    '准备中…': 'Preparing…',
    '准备扫描…': 'Preparing to scan…',
    '准备重建…': 'Preparing to rebuild…',
    '篇 /': 'docs /',
    '切片': 'chunks',
    '问问你的笔记，例如：我之前对向量库选型是怎么判断的？': 'Ask your notes, e.g. how did I judge the choice of vector database?',
    '发送': 'Send',
    '提问': 'Question',
    '正在更新知识库，完成后才能提问': 'Updating the library — you can ask again when it finishes',
    '正在重建索引，完成后才能提问': 'Rebuilding the index — you can ask again when it finishes',
    '回答只基于你的知识库片段，右侧可核对每一条来源': 'Answers come only from your own notes — every source is verifiable on the right',
    '参考来源': 'Sources',
    '你之前是怎么想的？': 'What did you think before?',
    '在你自己的笔记里找答案，每句话都能追溯到原文。': 'Find answers in your own notes — every sentence traces back to its source.',
    '我之前关于 Agent 蒸馏有哪些想法？': 'What ideas did I have about agent distillation?',
    '上个月会议里关于 RAG 的结论是什么？': 'What did last month\'s meetings conclude about RAG?',
    '帮我梳理一下我对向量库选型的判断': 'Summarise my judgement on choosing a vector database',
    '还没有对话': 'No chats yet',
    '未命名对话': 'Untitled chat',
    '正在翻阅你的笔记…': 'Reading through your notes…',
    '(无标题)': '(untitled)',
    '在 Obsidian 中打开': 'Open in Obsidian',
    '文件已不在笔记库中': 'File no longer in the vault',
    '点击展开': 'Click to expand',
    '我的观点': 'My views',
    '消化总结': 'Digest',
    '外部素材': 'External material',
    '片段': 'Passage',
    '全部': 'All',
    '我的思想库': 'My thinking',
    '素材参考库': 'Reference material',
    '时序记忆库': 'Timeline',
    '归档历史库': 'Archive',
    '证据偏弱：命中的片段只是部分相关，请注意核对。': 'Weak evidence: the matched passages are only partly relevant — please verify.',
    '这不是来自你的笔记：检索没有找到达到证据门槛的片段，因此没有调用大模型。':
      'This does not come from your notes: no passage met the evidence threshold, so the LLM was not called.',
    '放宽证据再答一次': 'Relax the evidence bar and answer again',
    '这次检索没有找到足够依据。': 'This search did not find enough evidence.',
    '未配置大模型，下面是': 'No LLM configured — the results below are ',
    '这次回答没有大模型作答，下面是': 'No LLM wrote this answer — the results below are ',
    '纯检索': 'retrieval only',
    '结果：可以直接读召回的原文，也可以展开右侧来源逐个核对。':
      ': read the passages directly, or expand the sources on the right to verify each one.',
    '召回的原文': 'Retrieved passages',
    '大模型调用失败，已降级为检索结果。': 'The LLM call failed; fell back to retrieval results.',
    '模型引用了不存在的来源': 'The model cited sources that do not exist:',
    '，已被后端剔除。': '— removed by the backend.',
    '提问后，召回的笔记片段会出现在这里，正文里的': 'After you ask, the recalled passages appear here; click a marker such as',
    '可点击定位。': 'in the answer to jump to its card.',
    '未在你的知识库中找到相关片段，这次回答不是来自你的笔记。': 'No relevant passage was found in your notes; this answer does not come from them.',
    '出错了：': 'Something went wrong: ',
    '未配置大模型：当前为纯检索模式，提问会直接给出最相关的原文片段':
      'No LLM configured: retrieval-only mode — questions return the most relevant passages directly',
    '没能唤起 Obsidian（可能未安装或未注册协议），已改为在文件管理器中定位':
      'Could not open Obsidian (not installed, or the protocol is not registered) — showing the file in the file manager instead.',
    '读取状态失败：': 'Could not read the status: ',
    '打开会话失败：': 'Could not open the chat: ',
    '创建会话失败：': 'Could not create the chat: ',
    '打开来源失败：': 'Could not open the source: ',
    '更新失败：': 'Update failed: ',
    '重建失败：': 'Reindex failed: ',
    '自动入库失败（不影响检索）：': 'Auto-ingest failed (search still works): ',
    '重建索引会删除并重新生成全部向量与全文索引。': 'Reindexing deletes and regenerates every vector and the full-text index.',
    '笔记原文与数据库不会被动，但这一步在 5 万切片规模下可能耗时几分钟。继续？':
      'Your notes and the database are left untouched, but at 50,000 chunks this can take several minutes. Continue?',
    '继续': 'Continue',
    '取消': 'Cancel',
    '关闭': 'Close',

    // boot failures
    '脚本错误': 'script error',
    '未处理的异步错误': 'unhandled async error',
    '引擎初始化': 'engine initialisation',
    '启动界面': 'starting the page',
    '读取应用状态': 'reading the app status',
    '等待引擎就绪': 'waiting for the engine',
    '进入主界面': 'entering the main view',
    '未知错误': 'unknown error',
    '重新加载引擎': 'reloading the engine',
    '启动失败': 'Start-up failed',
    '请点下方「设置」改正出错的文件夹或模型，保存后会重新打开引擎；引擎打开后可用「系统诊断」检查其余各项。':
      'Click "Settings" below to correct the folder or model that failed; saving opens the engine again. Once the engine is open, "Diagnostics" checks everything else.',

    // settings
    '设置分类': 'Settings sections',
    '常规': 'General',
    '模型': 'Model',
    'MCP 配置': 'MCP',
    '版本与更新': 'Version & updates',
    '保存并重新加载引擎': 'Save and reload the engine',
    '（未设置）': '(not set)',
    '数据目录（索引与数据库都放这里；改完请点一次「重建索引」）':
      'Data folder (indexes and database live here; click "Reindex" once after changing it)',
    '开着程序时自动收新笔记（写完就进索引，不用点「更新知识库」）':
      'Pick up new notes while the app runs (indexed as soon as written, no need to click "Update library")',
    '自动处理收件箱（.inbox：文本直接入库；PDF/DOCX 等自动转换后入库）':
      'Process the inbox automatically (.inbox: text goes straight in; PDF/DOCX and others are converted first)',
    '全局快捷键（唤出窗口；留空 = 关闭）': 'Global shortcut (brings up the window; empty = off)',
    '回答用的大模型。密钥存在系统凭据管理器里，列表里只会显示「已保存 / 未保存」。':
      'The LLM that writes answers. The key lives in the system credential store; only "saved / unsaved" is shown here.',
    '快档模型（可选，用于「事实型 / 时间线」问题；留空 = 只用上面那个）':
      'Fast model (optional, for "factual / timeline" questions; empty = use the one above only)',
    '例如 deepseek-chat / MiniMax-Text-01（复用上面的地址与密钥）': 'e.g. deepseek-chat / MiniMax-Text-01 (reuses the address and key above)',
    '留空 = 保持原有密钥不变': 'Empty = keep the stored key',
    '（已保存）': '(saved)',
    '（未保存）': '(unsaved)',
    '本地嵌入模型（决定检索的「语义」能力；切换后必须重建索引）':
      'Local embedding model (sets the "semantic" power of retrieval; reindex after switching)',
    '纯中文、快': 'Chinese only, fast',
    '纯中文、更准、较慢': 'Chinese only, more accurate, slower',
    '中英文都强、慢（建库约 1 小时）': 'strong in Chinese and English, slow (about 1 hour to build)',
    '· 监听中': '· watching',
    '· 未启动（保存后重启引擎）': '· not started (save to restart the engine)',
    '· 已关闭': '· off',
    '嵌入模型已切换——现在点顶栏「重建索引」，或让接下来的入库自动重建（bge-m3 约 1 小时）':
      'Embedding model switched — click "Reindex" in the top bar now, or let the next ingest rebuild (bge-m3 takes about 1 hour)',
    '设置已保存，引擎已重新加载': 'Settings saved, the engine has been reloaded',
    '保存失败：': 'Save failed: ',
    '读取设置失败：': 'Could not read the settings: ',
    '选择目录失败：': 'Could not choose the folder: ',
    '打开失败：': 'Could not open: ',

    // agent server tab
    '只读模式（连数据库都不写，桌面端开着时最安全）': 'Read-only mode (not even the database is written; safest while the desktop app runs)',
    '允许 agent 写笔记（只会写进下面的收件箱目录，绝不覆盖已有笔记）':
      'Let agents write notes (only into the inbox folder below; existing notes are never overwritten)',
    '收件箱目录（相对知识库根目录）': 'Inbox folder (relative to the vault root)',
    '写完自动入库（关掉的话写了也检索不到）': 'Ingest after writing (when off, written notes are not searchable)',
    '额外允许 agent 追加的路径（可留空；逗号分隔，相对知识库根目录）':
      'Extra paths agents may append to (optional; comma separated, relative to the vault root)',
    '例如 资料/笔记, 项目/README.md': 'e.g. 资料/笔记, 项目/README.md',
    '只有这里点名的路径，append_to_doc 才能改；不填就只能写收件箱。':
      'append_to_doc may change only the paths named here; when empty, agents write only to the inbox.',
    '每日 token 预算（0 = 不限）': 'Daily token budget (0 = unlimited)',
    '每周 token 预算（0 = 不限）': 'Weekly token budget (0 = unlimited)',
    '允许维护操作（全量重建索引 / 归档 / 删除笔记）': 'Allow maintenance (full reindex / archive / delete notes)',
    'HTTP 监听地址（可选，只接受回环地址）': 'HTTP listen address (optional, loopback only)',
    '留空 = 只用 stdio，例如 127.0.0.1:3939': 'Empty = stdio only, e.g. 127.0.0.1:3939',
    '当前会挂出去的工具': 'Tools exposed now',
    '配置与可执行文件': 'Config and executable',
    '打开配置文件位置': 'Show the config file',
    '客户端配置（复制粘贴到对应软件）': 'Client configuration (paste it into the client)',
    'HTTP（本机 3939）': 'HTTP (local 3939)',
    '复制': 'Copy',
    '已复制': 'Copied',
    '复制失败，请手动选中复制': 'Copy failed — select the text and copy it by hand',
    '保存 MCP 设置': 'Save MCP settings',
    '只读（不写数据库与索引）': 'read-only (no writes at all)',
    '可读写数据库': 'read-write database',
    '写笔记：开启': 'notes: writable',
    '写笔记：关闭': 'notes: read-only',
    '维护操作：开启': 'maintenance: on',
    '维护操作：关闭': 'maintenance: off',
    '今日已用': 'used today',
    '本周已用': 'used this week',
    '配置文件': 'Config file',
    '可执行文件': 'Executable',
    '（未找到，客户端配置里请手动改成真实路径）': '(not found — put the real path into the client configuration by hand)',
    '保存后 quillmere mcp 会直接以 HTTP 模式启动（只监听本机回环）。stdio 客户端请把这个地址留空。':
      'After saving, quillmere mcp starts in HTTP mode (loopback only). Leave this empty for stdio clients.',
    '留空则只用 stdio（大多数客户端用这个）。': 'Empty means stdio only (what most clients use).',
    '改完需要重启 MCP 服务（或在客户端里重新加载）才生效。': 'Restart the MCP server (or reload it in the client) for changes to apply.',
    'MCP 设置已保存（重启 MCP 服务后生效）': 'MCP settings saved (restart the MCP server to apply)',
    '读取 MCP 配置失败：': 'Could not read the MCP settings: ',

    // version tab
    '自动更新': 'Automatic updates',
    '未检查': 'Not checked',
    '点「检查更新」向更新清单查询新版本；安装包下载完成后会自动重启。':
      'Click "Check for updates" to ask the update feed for a new version; the app restarts after the package is downloaded.',
    '检查更新': 'Check for updates',
    '下载并安装': 'Download and install',
    '文件位置': 'File locations',
    '引擎索引版本': 'Engine index version',
    '桌面框架': 'Desktop shell',
    '数据目录': 'Data folder',
    '检查中…': 'Checking…',
    '已是最新': 'Up to date',
    '检查失败': 'Check failed',
    '下载中…': 'Downloading…',
    '已下载': 'Downloaded',
    '安装失败': 'Install failed',
    '正在下载安装包，进度见顶部进度条；完成后程序会自动重启。':
      'Downloading the package — see the progress bar at the top; the app restarts when done.',
    '读取版本信息失败：': 'Could not read the version information: ',

    // agent activity and diagnostics
    '刷新': 'Refresh',
    '重新检查': 'Check again',
    '正在读取…': 'Reading…',
    '读取失败：': 'Read failed: ',
    '今日': 'today',
    '次调用': 'calls',
    '失败': 'Failed',
    '本周': 'this week',
    '今天按小时': 'Today by hour',
    '还没有调用记录': 'No calls yet',
    '正常': 'OK',
    '提示': 'Notice',
    '诊断无法运行': 'Diagnostics could not run',

    // the program's fixed texts as the Chinese page shows them (fromProgram below)
    '正在检查是否需要向量 ANN 索引': 'checking whether a vector ANN index is needed',
    '正在重置索引状态…': 'Resetting index state…',

    // texts added with the inbox report, the composer's limit and the open fallback
    '收件箱：': 'Inbox:',
    '放回 .inbox 可以再试一次。': 'Drop it into .inbox again to try once more.',
    '原因见"系统诊断"；改好后放回 .inbox 可以再试一次。': 'Reasons are in "Diagnostics"; once mended, drop it into .inbox again to try once more.',
    '详情见日志，下次处理收件箱时会自动重试。': 'Details are in the log; the next inbox pass tries again.',
    '没有程序能打开这条来源（没有注册 Obsidian，也没有文件管理器）。请自己打开这个文件：':
      'No program could open this source (Obsidian is not registered and there is no file manager). Open this file yourself: ',
    '问题太长，还不能发送：': 'The question is too long to send: '
  };

  // "1 note", "2 notes".
  function count(n, one, many) { return n + ' ' + (Number(n) === 1 ? one : many); }

  var RULES = [
    [/^(\d+)\s*篇\s*\/\s*(\d+)\s*切片$/, '$1 docs / $2 chunks'],
    // The duration is written by the page's duration format: "850ms" or "1.2s".
    [/^已自动收进\s*(\d+)\s*篇新笔记（(\d+(?:\.\d+)?\s*m?s)）$/,
      function (m, n, took) { return 'Auto-ingested ' + count(n, 'new note', 'new notes') + ' (' + took + ')'; }],
    [/^收件箱：搬入\s*(\d+)\s*个文本文件(?:，转换\s*(\d+)\s*个)?(?:；还有\s*(\d+)\s*个需要转换)?(?:；(\d+)\s*个无法转换（原因见"系统诊断"）)?$/,
      function (m, moved, converted, left, refused) {
        return 'Inbox: moved in ' + count(moved, 'text file', 'text files') +
          (converted ? ', converted ' + converted : '') + (left ? '; ' + left + ' still to convert' : '') +
          (refused ? '; ' + refused + ' cannot be converted (reasons in "Diagnostics")' : '');
      }],
    [/^启动失败（(.+)）：$/, function (m, stage) {
      return 'Start-up failed (' + (own.call(EN, stage) ? EN[stage] : stage) + '): ';
    }],
    [/^重要度\s*(\d+)\s*\/\s*5$/, 'importance $1/5'],
    [/^查看\s*(\d+)\s*条来源$/, function (m, n) { return 'View ' + count(n, 'source', 'sources'); }],
    [/^已等待\s*(\d+)\s*s（每秒重试一次）$/, 'waiting $1s (retrying once a second)'],
    [/^状态查询连续失败\s*(\d+)\s*次：(.+)$/, function (m, n, why) {
      return 'Status query failed ' + count(n, 'time', 'times') + ' in a row: ' + why;
    }],
    [/^留空\s*=\s*默认（(.+)）$/, 'Empty = default ($1)'],
    [/^(\d+)\s*条$/, function (m, n) { return count(n, 'item', 'items'); }],
    [/^·\s*待索引\s*(\d+)$/, '· $1 pending'],
    [/^·\s*(\d+)\s*个失败$/, '· $1 failed'],
    [/^index_version\s*(\S+)\s*·\s*(\d+)\s*项失败\s*·\s*(\d+)\s*项提示$/, 'index_version $1 · $2 failures · $3 notices'],
    [/^更新完成：扫描\s*(\d+)\s*篇，写入\s*(\d+)\s*个切片，新索引\s*(\d+)\s*个（(.+)）$/,
      'Update complete: scanned $1, wrote $2 chunks, indexed $3 ($4)'],
    [/^重建完成：(\d+)\s*个切片，向量\s*(\d+)\s*行，BM25\s*(\d+)\s*篇（(.+)）$/,
      'Reindex complete: $1 chunks, $2 vector rows, $3 BM25 docs ($4)'],
    [/^更新完成：扫描\s*(\d+)\s*篇，没有需要更新的笔记（(.+)）$/, function (m, n, took) {
      return 'Update complete: scanned ' + count(n, 'note', 'notes') + ', all already up to date (' + took + ')';
    }],
    [/^搬入\s*(\d+)\s*个文本文件。$/, function (m, n) { return 'Moved in ' + count(n, 'text file', 'text files') + '.'; }],
    [/^转换了\s*(\d+)\s*个文档。$/, function (m, n) { return 'Converted ' + count(n, 'document', 'documents') + '.'; }],
    [/^(\d+)\s*个与之前转换过的相同，已归档，没有生成新笔记。$/, function (m, n) {
      return count(n, 'document was', 'documents were') + ' converted before: archived, no new note.';
    }],
    [/^还有\s*(\d+)\s*个文档等待转换。$/, function (m, n) { return count(n, 'document', 'documents') + ' still to convert.'; }],
    [/^(\d+)\s*个无法转换，已移到 \.inbox-failed：$/, function (m, n) {
      return count(n, 'document', 'documents') + ' could not be converted and ' + (Number(n) === 1 ? 'was' : 'were') + ' moved to .inbox-failed:';
    }],
    [/^(\d+)\s*个在转换途中程序退出，已移到 \.inbox-failed，不会再自动转换：$/, function (m, n) {
      return count(n, 'document', 'documents') + ' ' + (Number(n) === 1 ? 'was' : 'were') +
        ' being converted when the app stopped, and ' + (Number(n) === 1 ? 'was' : 'were') + ' moved to .inbox-failed; not converted automatically again:';
    }],
    [/^(\d+)\s*个不是可转换的类型，留在 \.inbox（可转换：pdf、csv、htm、html、docx、pptx、xlsx、epub）。$/, function (m, n) {
      return count(n, 'file is', 'files are') + ' of a type that is not converted, left in .inbox (converted: pdf, csv, htm, html, docx, pptx, xlsx, epub).';
    }],
    [/^(\d+)\s*个文档这次没能处理。$/, function (m, n) { return count(n, 'document', 'documents') + ' could not be handled this time.'; }],
    [/^有\s*(\d+)\s*个字，超过\s*(\d+)\s*个字的上限；请删减后再发送，输入的内容会保留。$/,
      'It has $1 characters, more than the limit of $2; shorten it, then send. What you typed is kept.'],
    [/^超过\s*(\d+)\s*秒仍未就绪$/, 'not ready after $1 seconds'],
    [/^更新完成但有\s*(\d+)\s*个文件出错：$/, function (m, n) {
      return 'Update finished with ' + count(n, 'file error', 'file errors') + ': ';
    }],
    [/^配置：(.+)$/, 'Config: $1'],
    [/^数据：(.+)$/, 'Data: $1'],
    [/^模型：(.+)$/, 'Model: $1'],
    [/^更新清单：(.+)$/, 'Update feed: $1'],
    [/^当前 (v\S+)，更新清单里没有更新的版本。$/, 'Current $1 — no newer version in the update feed.'],
    [/^（当前 (v[^）]+)）$/, '(current $1)'],
    [/^有新版本 (.+)$/, 'New version $1'],
    [/^发布：(.+)$/, 'released: $1'],
    [/^(v\S+)　·　(.+) 构建　·　(.+)$/, '$1 · $2 build · $3'],
    [/^当前：(.+)（(\d+) 维）　·　目录：(.+)$/, 'Current: $1 ($2-dim) · folder: $3'],
    [/^(\S+) · (\d+) 维(?: · (.+))?$/, function (m, name, dim, note) {
      return name + ' · ' + dim + '-dim' + (note ? ' · ' + (own.call(EN, note) ? EN[note] : note) : '');
    }],
    [/^·　已就绪（用户数据目录）$/, '· ready (user data folder)'],
    [/^·　已就绪（随安装包分发）$/, '· ready (bundled)'],
    [/^·　⚠ 该模型文件缺失，检索会失败$/, '· ⚠ model files missing — retrieval will fail'],
    [/^当前生效：(.+)$/, 'In effect now: $1'],
    [/^例如 (.+)$/, 'e.g. $1'],
    [/^无法保存 API Key：本机没有正在运行的 Secret Service（系统密钥环）。请启动 GNOME Keyring 或 KeePassXC 的 Secret Service 集成后再保存，或先把 API Key 留空。详情：([\s\S]*)$/,
      'Could not save the API key: no Secret Service (system keyring) is running on this machine. Start GNOME Keyring or the Secret Service integration of KeePassXC, then save again, or leave the API key empty for now. Details: $1']
  ];

  var FRAGMENTS = [
    ['检索计划：', 'Retrieval plan: '], ['视图=', 'scope='], ['模式=', 'mode='], ['精确词=', 'terms='], ['时间=', 'time='],
    ['我的思想库', 'My thinking'], ['素材参考库', 'Reference material'], ['时序记忆库', 'Timeline'], ['归档历史库', 'Archive'],
    ['偏好观点', 'prefer opinion'], ['仅观点', 'opinion only'], ['全部', 'All'], ['事实', 'factual'], ['演变', 'evolution'],
    ['对比', 'comparison'], ['总结', 'summary'], ['时间线', 'timeline'], ['观点', 'opinion'],
    ['召回 ', 'Retrieved '], [' 向量', ' vector'], [' 关键词', ' keyword'], ['过滤掉 ', 'filtered out '],
    ['最终 ', 'final '], ['检索 ', 'retrieval '], ['（向量化 ', '(embedding '], ['（向量化', '(embedding'],
    ['合计 ', 'total '], ['大模型 ', 'LLM '], ['相似度', 'Similarity'], [' 条', ''], ['（', '('], ['）', ')']
  ];

  // The program's fixed English texts that the Chinese page shows in Chinese; the English page
  // shows the program's own text, which the element keeps (data-en).
  var PROGRAM = [
    // progress of an update and a rebuild
    [/^scanned (\d+) Markdown file\(s\)$/, '扫描到 $1 个 Markdown 文件'],
    [/^parsing (\d+)\/(\d+): ([\s\S]+)$/, '解析 $1/$2：$3'],
    [/^(\d+) chunk\(s\) pending$/, '$1 个切片待索引'],
    [/^checking whether a vector ANN index is needed$/, '正在检查是否需要向量 ANN 索引'],
    [/^removed (\d+) superseded chunk\(s\) from the indexes$/, '已从索引中移除 $1 个过期切片'],
    [/^indexed (\d+) \/ (\d+)$/, '已索引 $1 / $2'],
    [/^ingest complete: scanned (\d+) notes, wrote (\d+) chunks, indexed (\d+)$/, '入库完成：扫描 $1 篇笔记，写入 $2 个切片，索引 $3 个'],
    [/^ingest complete: created (\d+) \/ replaced (\d+) \/ skipped (\d+) \/ archived (\d+)$/, '入库完成：新建 $1 / 替换 $2 / 跳过 $3 / 归档 $4'],
    [/^Resetting index state…$/, '正在重置索引状态…'],
    [/^reset (\d+) chunks to pending$/, '已把 $1 个切片重置为待索引'],
    [/^reindex complete: (\d+) chunks, (\d+) vector rows, (\d+) BM25 docs, ([\d.]+)s$/, '重建完成：$1 个切片，向量 $2 行，BM25 $3 篇，$4s'],
    [/^download update (\S+)$/, '下载更新 $1'],
    // what each retrieval scope holds
    [/^all active content$/, '全部有效内容'],
    [/^knowledge_stage in \(opinion, digest\)$/, '知识阶段为观点或消化总结'],
    [/^knowledge_stage = raw$/, '知识阶段为外部素材'],
    [/^any stage, ordered by time$/, '任意阶段，按时间排序'],
    [/^lifecycle = archived \(off by default\)$/, '已归档的内容（默认不检索）'],
    // the checks of the diagnostics and what to do about them
    [/^SQLite is queryable$/, 'SQLite 可以查询'],
    [/^schema complete \(5 tables\)$/, '表结构完整（5 张表）'],
    [/^embedding model is cached$/, '本地 embedding 模型已缓存'],
    [/^chunk index state$/, '切片索引状态'],
    [/^pending chunks$/, '待索引切片'],
    [/^document\/chunk coverage$/, '文档与切片覆盖'],
    [/^every active document produced at least one chunk$/, '每篇有效文档都至少生成了一个切片'],
    [/^vector table \(SQLite vector store\)$/, '向量表（SQLite 向量库）'],
    [/^BM25 full-text index \(SQLite FTS5\)$/, 'BM25 全文索引（SQLite FTS5）'],
    [/^LLM credential$/, '大模型密钥'],
    [/^Obsidian vault is readable$/, 'Obsidian vault 可以读取'],
    [/^chunk spans match source$/, '切片与原文位置一致'],
    [/^inbox: files that will not be converted$/, '收件箱：不会转换的文件'],
    [/^not configured -> asking degrades to retrieval-only with sources$/, '未配置：提问会退化为带来源的纯检索'],
    [/^click Update library once$/, '点一次「更新知识库」'],
    [/^check that no other process is using the same data folder$/, '确认没有别的进程在用同一个数据目录'],
    [/^run a migration \(the app does this on startup\)$/, '运行一次数据库迁移（程序启动时会自动做）'],
    [/^mend a file \(or save it in another format\) and drop it into \.inbox again$/, '修好文件（或另存为别的格式）后再放回 .inbox'],
    [/^(\d+) chunk\(s\) not indexed yet$/, '$1 个切片还没有索引'],
    // why the inbox did not convert a document
    [/^no text extracted \(possibly a scanned PDF; OCR it first\)$/, '没有提取到文字（可能是扫描版 PDF，请先做 OCR）'],
    [/^not a convertible type \(pdf, csv, htm, html, docx, pptx, xlsx, epub\)$/, '不是可转换的类型（pdf、csv、htm、html、docx、pptx、xlsx、epub）'],
    [/^a symbolic link \(links are never followed\)$/, '符号链接（从不跟随链接）'],
    [/^the app stopped while converting this file \(the converter may crash on it\); it is not converted automatically again: to try once more, drop it into \.inbox again$/,
      '转换这个文件时程序退出了（转换器可能会在它上面崩溃），它不会再被自动转换；想再试一次，把它重新放进 .inbox'],
    // the updater of a build that cannot update itself
    [/^the updater is unavailable: this build cannot update itself \(it was made without the key that verifies update packages\); to get a newer version, install the release package by hand$/,
      '无法更新：这个版本不能自己更新（构建时没有带上验证更新包的密钥）；要用更新的版本，请手动安装发布包']
  ];

  function fromProgram(text) {
    for (var i = 0; i < PROGRAM.length; i++) {
      if (PROGRAM[i][0].test(text)) return text.replace(PROGRAM[i][0], PROGRAM[i][1]);
    }
    return null;
  }

  var lang = 'zh';
  try { lang = window.localStorage.getItem(KEY) === 'en' ? 'en' : 'zh'; } catch (e) { lang = 'zh'; }
  var textSrc = new WeakMap();
  var attrSrc = new WeakMap();
  var touchedText = new Set();
  var touchedEls = new Set();
  var observer = null;
  var own = Object.prototype.hasOwnProperty;

  // Blanks including the ideographic one; returns [leading, core, trailing].
  function split(s) {
    var m = /^([\s\u3000]*)([\s\S]*?)([\s\u3000]*)$/.exec(s);
    return [m[1], m[2], m[3]];
  }

  function ruleFor(core) {
    for (var i = 0; i < RULES.length; i++) {
      if (RULES[i][0].test(core)) return core.replace(RULES[i][0], RULES[i][1]);
    }
    return null;
  }

  function translateText(s) {
    var p = split(s);
    var core = p[1];
    if (!core || !CJK.test(core)) return s;
    if (own.call(EN, core)) return p[0] + EN[core] + p[2];
    var r = ruleFor(core);
    if (r != null) return p[0] + r + p[2];
    var out = s;
    FRAGMENTS.forEach(function (f) { out = out.split(f[0]).join(f[1]); });
    return out !== s && !CJK.test(out) ? out : s;
  }

  function usersOwn(node) {
    var el = node.nodeType === 1 ? node : node.parentElement;
    return !!(el && el.closest('[translate="no"]'));
  }

  // An element that shows one of the program's texts in Chinese holds the program's own.
  function programOriginal(n) {
    var holder = n.parentElement;
    return holder && holder.hasAttribute('data-en') && holder.childNodes.length === 1 ? holder.getAttribute('data-en') : null;
  }

  function applyTextNode(n) {
    if (usersOwn(n)) return;
    var v = n.nodeValue;
    var original = programOriginal(n);
    var out = original != null ? original : translateText(v);
    if (out === v) return;
    if (!textSrc.has(n)) {
      textSrc.set(n, v);
      touchedText.add(n);
    }
    n.nodeValue = out;
  }

  function applyAttrs(el) {
    if (!el.getAttribute || usersOwn(el)) return;
    ATTRS.forEach(function (a) {
      var v = el.getAttribute(a);
      if (v == null) return;
      var core = split(v)[1];
      if (!CJK.test(core)) return;
      var out = own.call(EN, core) ? EN[core] : ruleFor(core);
      if (out == null || out === v) return;
      var src = attrSrc.get(el);
      if (!src) {
        src = {};
        attrSrc.set(el, src);
        touchedEls.add(el);
      }
      if (!own.call(src, a)) src[a] = v;
      el.setAttribute(a, out);
    });
  }

  function walk(node) {
    if (!node) return;
    if (node.nodeType === 3) {
      applyTextNode(node);
      return;
    }
    if (node.nodeType !== 1 && node.nodeType !== 9 && node.nodeType !== 11) return;
    if (node.nodeType === 1) {
      if (usersOwn(node)) return;
      applyAttrs(node);
    }
    var it = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) {
        return n.nodeType === 1 && n.getAttribute('translate') === 'no' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      }
    });
    var n;
    while ((n = it.nextNode())) {
      if (n.nodeType === 3) {
        var parent = n.parentNode && n.parentNode.nodeName;
        if (parent !== 'SCRIPT' && parent !== 'STYLE' && parent !== 'TEXTAREA') applyTextNode(n);
      } else applyAttrs(n);
    }
  }

  function restore() {
    touchedText.forEach(function (n) {
      if (textSrc.has(n)) n.nodeValue = textSrc.get(n);
      textSrc.delete(n);
    });
    touchedText.clear();
    touchedEls.forEach(function (el) {
      var src = attrSrc.get(el);
      if (src) Object.keys(src).forEach(function (a) { el.setAttribute(a, src[a]); });
      attrSrc.delete(el);
    });
    touchedEls.clear();
  }

  function skipElement(el) {
    var tag = el.nodeName;
    if (tag === 'TEXTAREA' || tag === 'SCRIPT' || tag === 'STYLE') return true;
    if (tag === 'INPUT') return ['button', 'submit', 'checkbox', 'radio'].indexOf((el.type || '').toLowerCase()) < 0;
    return false;
  }

  function startObserver() {
    if (observer || !document.body) return;
    observer = new MutationObserver(function (list) {
      if (lang !== 'en') return;
      list.forEach(function (m) {
        if (m.type === 'childList') {
          m.addedNodes.forEach(function (n) {
            if (n.nodeType === 3) applyTextNode(n);
            else if (n.nodeType === 1 && !skipElement(n)) walk(n);
          });
        } else if (m.type === 'characterData') {
          applyTextNode(m.target);
        } else if (m.type === 'attributes') {
          applyAttrs(m.target);
        }
      });
    });
    observer.observe(document.body, {
      childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ATTRS
    });
  }

  function stopObserver() {
    if (observer) observer.disconnect();
    observer = null;
  }

  function markActive() {
    var sw = document.getElementById('langSwitch');
    if (!sw) return;
    sw.querySelectorAll('button').forEach(function (b) {
      b.classList.toggle('on', b.dataset.lang === lang);
      b.setAttribute('aria-pressed', b.dataset.lang === lang ? 'true' : 'false');
    });
  }

  function set(l) {
    lang = l === 'en' ? 'en' : 'zh';
    try { window.localStorage.setItem(KEY, lang); } catch (e) { /* the choice is simply not kept */ }
    if (lang === 'en') {
      walk(document.body);
      startObserver();
    } else {
      stopObserver();
      restore();
    }
    document.documentElement.lang = lang === 'en' ? 'en' : 'zh-CN';
    document.dispatchEvent(new CustomEvent('i18n:changed', { detail: { lang: lang } }));
    markActive();
    return lang;
  }

  function mountSwitch() {
    if (document.getElementById('langSwitch')) return;
    var bar = document.querySelector('.topbar');
    if (!bar) return;
    var sw = document.createElement('div');
    sw.id = 'langSwitch';
    sw.className = 'lang-switch';
    sw.setAttribute('role', 'group');
    sw.setAttribute('aria-label', '界面语言 / Language');
    sw.innerHTML = '<button type="button" data-lang="zh" lang="zh-CN">中</button><button type="button" data-lang="en" lang="en">EN</button>';
    sw.addEventListener('click', function (e) {
      var b = e.target.closest('button[data-lang]');
      if (b) set(b.dataset.lang);
    });
    var spacer = bar.querySelector('.spacer');
    if (spacer) spacer.after(sw);
    else bar.appendChild(sw);
  }

  function start() {
    mountSwitch();
    if (lang === 'en') {
      document.documentElement.lang = 'en';
      walk(document.body);
      startObserver();
    }
    markActive();
  }

  window.i18n = {
    get: function () { return lang; },
    set: set,
    toggle: function () { return set(lang === 'en' ? 'zh' : 'en'); },
    t: function (s) { return lang === 'en' && own.call(EN, s) ? EN[s] : s; },
    fromProgram: fromProgram,
    apply: function () {
      if (lang === 'en') {
        walk(document.body);
        startObserver();
      }
    },
    dict: EN
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
  window.addEventListener('load', function () {
    setTimeout(start, 50);
    setTimeout(function () { if (lang === 'en') walk(document.body); }, 400);
  });
})();
