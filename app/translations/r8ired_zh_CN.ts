<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CheckCommand</name>
    <message>
        <source>R8Ired: cannot check %1: %2</source>
        <translation>R8Ired: 无法检查 %1: %2</translation>
    </message>
    <message>
        <source>%1: not a game folder (no kaplet.cfg and no data files).</source>
        <translation>%1: 不是游戏目录 (没有 kaplet.cfg,也没有数据文件)。</translation>
    </message>
    <message>
        <source>R8Ired: cannot write standard output: %1</source>
        <translation>R8Ired: 无法写入标准输出: %1</translation>
    </message>
    <message>
        <source>R8Ired: cannot enter %1: %2</source>
        <translation>R8Ired: 无法进入 %1: %2</translation>
    </message>
</context>
<context>
    <name>HeadlessCheck</name>
    <message>
        <source>Checked %1 files: %2 damaged, %3 with unrecognised names, %4 unreadable folders</source>
        <translation>共检查 %1 个文件: %2 个已损坏, %3 个文件名不可识别, %4 个文件夹无法读取</translation>
    </message>
</context>
<context>
    <name>StartOptions</name>
    <message>
        <source>Try &apos;R8Ired --help&apos; for more information.</source>
        <translation>运行 &apos;R8Ired --help&apos; 查看用法。</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>未知选项 %1</translation>
    </message>
    <message>
        <source>%1 goes with --check only</source>
        <translation>%1 只能与 --check 一起使用</translation>
    </message>
    <message>
        <source>--choose-folder does not go with --check</source>
        <translation>--choose-folder 不能与 --check 一起使用</translation>
    </message>
    <message>
        <source>one game folder at most, got %1</source>
        <translation>最多只能指定一个游戏目录,却给出了 %1 个</translation>
    </message>
    <message>
        <source>the game folder&apos;s name is empty</source>
        <translation>游戏目录的名称为空</translation>
    </message>
    <message>
        <source>%1: no such folder</source>
        <translation>%1: 目录不存在</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 不是目录</translation>
    </message>
    <message>
        <source>Usage: R8Ired [--choose-folder] [--] [FOLDER]
       R8Ired --check [--save] [--json] [--] [FOLDER]
       R8Ired -h | --help | --version
Companion tool of an offline rhythm game: upgrades the launcher&apos;s kaplet.cfg, checks the
game&apos;s *.pak/*.t8n data files and fetches the update notice.

  FOLDER           the game folder to work on (default: the current folder)
  --choose-folder  without FOLDER, choose the game folder in a dialog first
  --check          check the data files without a window (no display needed) and
                   print one line per damaged or unreadable file, then 检测完毕
                   (or 检测被中断); a summary goes to standard error
  --save           with --check: also save the report result*.txt in FOLDER
  --json           with --check: print one JSON object (UTF-8) instead of the lines
  -h, --help       show this text and exit
  --version        show the version and exit
  --               end of options: what follows is the folder

Output is in the locale&apos;s character set (UTF-8 in the C locale). A file name that
holds control characters, bidirectional controls or bytes that are no text there is
written in the shell&apos;s $&apos;...&apos; form (as ls --quoting-style=shell-escape), so a line
names exactly one file and can be pasted into a shell.

Exit status: 0 when the windows closed (or the dialog was cancelled), 1 after an error
report, 2 for a wrong command line or a FOLDER that cannot be entered.
With --check:
  0    every data file intact (also a game folder that holds none)
  1    damaged or unreadable files or folders listed
  2    wrong command line; FOLDER missing, not a folder or not to be entered;
       FOLDER is no game folder (neither kaplet.cfg nor any data file or data
       folder); the report not saved; standard output not written
  130  stopped by SIGINT (Ctrl+C)
  143  stopped by SIGTERM
A SIGINT or SIGTERM that was ignored when the program started (nohup, a background
job) stays ignored.

Examples:
  R8Ired ~/Games/R8                      open the windows on that game folder
  R8Ired --check ~/Games/R8; echo $?     0: all intact; 1: files listed
  R8Ired --check --save                  check the current folder, save the report
  R8Ired --check --json ~/Games/R8 &gt; r.json
  R8Ired --check /usr/share/doc          2: not a game folder
  Ctrl+C during R8Ired --check           130: the entries so far, then 检测被中断
  timeout --preserve-status 60 R8Ired --check
                                         143: stopped by SIGTERM after a minute
</source>
        <translation>用法: R8Ired [--choose-folder] [--] [目录]
      R8Ired --check [--save] [--json] [--] [目录]
      R8Ired -h | --help | --version
单机版节奏游戏的配套工具: 升级启动器的 kaplet.cfg,检测游戏的 *.pak/*.t8n 数据文件,
获取更新通知。

  目录             要处理的游戏目录 (默认: 当前目录)
  --choose-folder  未给出目录时,先在对话框中选择游戏目录
  --check          不打开窗口检测数据文件 (不需要显示器),每个损坏或无法读取的
                   文件输出一行,最后输出 检测完毕 (或 检测被中断);
                   统计信息输出到标准错误
  --save           与 --check 一起: 同时把报告 result*.txt 保存到目录中
  --json           与 --check 一起: 输出一个 JSON 对象 (UTF-8) 代替各行
  -h, --help       显示本说明并退出
  --version        显示版本并退出
  --               选项结束: 其后的参数是目录

输出使用当前区域设置的字符集 (C 区域设置下为 UTF-8)。文件名中含有控制字符、
双向控制字符或在该字符集中不是文本的字节时,按 shell 的 $&apos;...&apos; 形式写出
(同 ls --quoting-style=shell-escape),因此一行只对应一个文件,并可直接粘贴到 shell 中。

退出状态: 窗口关闭 (或对话框被取消) 时为 0,显示错误报告后为 1,
命令行错误或无法进入目录时为 2。
使用 --check 时:
  0    所有数据文件完好 (游戏目录中没有数据文件时也是 0)
  1    列出了损坏或无法读取的文件或文件夹
  2    命令行错误; 目录不存在、不是目录或无法进入;
       目录不是游戏目录 (既没有 kaplet.cfg,也没有任何数据文件或数据文件夹);
       报告未能保存; 无法写入标准输出
  130  被 SIGINT (Ctrl+C) 中断
  143  被 SIGTERM 中断
程序启动时已被忽略的 SIGINT 或 SIGTERM (nohup、后台作业) 仍然被忽略。

示例:
  R8Ired ~/Games/R8                      在该游戏目录上打开窗口
  R8Ired --check ~/Games/R8; echo $?     0: 全部完好; 1: 列出了文件
  R8Ired --check --save                  检测当前目录并保存报告
  R8Ired --check --json ~/Games/R8 &gt; r.json
  R8Ired --check /usr/share/doc          2: 不是游戏目录
  在 R8Ired --check 运行中按 Ctrl+C      130: 已找到的各行,然后是 检测被中断
  timeout --preserve-status 60 R8Ired --check
                                         143: 一分钟后被 SIGTERM 中断
</translation>
    </message>
</context>
</TS>
