-- Demo content for a fresh local database, loaded once after schema.sql (which holds the two
-- languages): tags, and a dozen articles in Russian and English (the same topics, each with
-- its own address per language), published over two years, plus one draft that is not
-- active, and one article in each language written in Markdown. No user row: the administrator's account is made by the operator, never shipped
-- with a known password.
--
-- Ids are given so that the links below can name them; later inserts continue after them.
-- Russian articles have odd ids, their English versions the next even id.

SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;
SET time_zone = '+00:00';

INSERT INTO tag (id, tag, url) VALUES
  (1, 'C++', 'cpp'),
  (2, 'SQL', 'sql'),
  (3, 'MariaDB', 'mariadb'),
  (4, 'Git', 'git'),
  (5, 'Linux', 'linux'),
  (6, 'Bash', 'bash'),
  (7, 'Unicode', 'unicode'),
  (8, 'Asio', 'asio'),
  (9, 'GoogleTest', 'googletest'),
  (10, 'HTTP', 'http'),
  (11, 'perf', 'perf'),
  (12, 'Rust', 'rust');

-- 1. About the blog
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(1, 'zachem-etot-blog', '2023-02-06 09:00:00', 'Лантернфолд: зачем ещё один блог о программировании', '/images/covers/blog.svg',
'<p>Лантернфолд — это записная книжка разработчика, который большую часть времени пишет серверный код на C++ и SQL, а оставшуюся часть разбирается, почему этот код работает не так, как задумано. Здесь собраны заметки, которые мне самому хотелось бы прочитать несколько лет назад.</p>
<img src="/images/covers/blog.svg" alt="Фонарь — эмблема блога Лантернфолд" width="600">
<h2>О чём здесь пишут</h2>
<p>Темы выбираются по простому правилу: если на разбор вопроса ушло больше вечера, он заслуживает статьи. Обычно это что-то из следующего списка:</p>
<ul>
  <li>современный C++: корутины, RAII, обработка ошибок без исключений;</li>
  <li>базы данных: индексы, транзакции, уровни изоляции;</li>
  <li>инструменты: Git, Bash, профилировщики;</li>
  <li>сети и HTTP: соединения, тайм-ауты, пулы;</li>
  <li>тестирование с настоящими зависимостями, а не с их имитацией.</li>
</ul>
<h2>Как устроены статьи</h2>
<p>Каждая статья начинается с задачи, а не с теории. Примеры кода короткие, но полные: их можно скопировать и собрать. Например, так выглядит самая маленькая программа, с которой начинается почти любой эксперимент:</p>
<pre><code>#include &lt;cstdio&gt;

int main() {
    std::puts("Привет, Лантернфолд!");
    return 0;
}</code></pre>
<p>Если пример требует окружения — базы данных, сервера, особых флагов компилятора, — об этом говорится заранее.</p>
<h2>Почему «Лантернфолд»</h2>
<p>Фонарь в складке карты: небольшой источник света, который помогает не заблудиться на знакомой, но запутанной местности. Хочется, чтобы каждая заметка была таким фонарём.</p>
<h3>Что дальше</h3>
<ol>
  <li>Загляните в список тегов справа — он показывает, о чём уже написано.</li>
  <li>Статьи выходят на двух языках; переключатель языка ведёт к той же теме в английской версии.</li>
  <li>Исправления и замечания приветствуются: ошибки в примерах кода — лучший повод для новой статьи.</li>
</ol>',
'Что такое Лантернфолд, о чём здесь пишут и как устроены статьи: C++, базы данных, инструменты и сети без лишней теории.',
'блог, программирование, C++, SQL', 'Лантернфолд — блог о серверной разработке на C++, базах данных и инструментах.', TRUE, 1),
(2, 'why-this-blog', '2023-02-07 09:00:00', 'Lanternfold: why another programming blog', '/images/covers/blog.svg',
'<p>Lanternfold is the notebook of a developer who spends most of the day writing server code in C++ and SQL, and the rest of it finding out why that code does not behave as intended. These are the notes I wish I had read a few years ago.</p>
<img src="/images/covers/blog.svg" alt="A lantern, the emblem of Lanternfold" width="600">
<h2>What you will find here</h2>
<p>Topics follow one simple rule: if a question took more than an evening to untangle, it deserves an article. Usually it is something from this list:</p>
<ul>
  <li>modern C++: coroutines, RAII, error handling without exceptions;</li>
  <li>databases: indexes, transactions, isolation levels;</li>
  <li>tools: Git, Bash, profilers;</li>
  <li>networking and HTTP: connections, timeouts, pools;</li>
  <li>testing against real dependencies rather than imitations of them.</li>
</ul>
<h2>How the articles are written</h2>
<p>Every article starts from a problem, not from theory. Code samples are short but complete: you can copy and build them. This is the smallest program almost every experiment begins with:</p>
<pre><code>#include &lt;cstdio&gt;

int main() {
    std::puts("Hello, Lanternfold!");
    return 0;
}</code></pre>
<p>When a sample needs an environment — a database, a server, special compiler flags — the article says so up front.</p>
<h2>Why “Lanternfold”</h2>
<p>A lantern in the fold of a map: a small light that keeps you from getting lost in terrain that is familiar but tangled. Each note should be a lantern like that.</p>
<h3>Where to go next</h3>
<ol>
  <li>Look at the tag list on the right: it shows what has been covered so far.</li>
  <li>Articles come in two languages; the language switch takes you to the same topic in Russian.</li>
  <li>Corrections are welcome: a mistake in a code sample is the best reason for a new article.</li>
</ol>',
'What Lanternfold is, what it covers and how its articles are written: C++, databases, tools and networking without needless theory.',
'blog, programming, C++, SQL', 'Lanternfold is a blog about server-side C++, databases and developer tools.', TRUE, 2);

-- 2. UTF-8
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(3, 'utf-8-bez-tain', '2023-04-18 10:30:00', 'UTF-8 без тайн: байты, кодовые точки и длина строки', '/images/covers/cpp.svg',
'<p>Вопрос «какой длины строка "Привет"?» кажется простым, пока не выясняется, что правильных ответов как минимум три. Разберёмся, откуда они берутся и какой из них нужен в каждом случае.</p>
<h2>Три уровня одной строки</h2>
<ul>
  <li><strong>Байты</strong> — то, что лежит в памяти и уходит по сети. В UTF-8 латинская буква занимает один байт, кириллическая — два, иероглиф — три, эмодзи — четыре.</li>
  <li><strong>Кодовые точки</strong> — номера символов в таблице Unicode, например U+041F для «П».</li>
  <li><strong>Графемы</strong> — то, что человек видит как один знак. Флаг страны или «й», записанная двумя кодовыми точками, — это одна графема.</li>
</ul>
<p>Слово «Привет» — это 6 кодовых точек и 12 байт. <code>std::string::size()</code> честно вернёт 12.</p>
<h2>Как устроена кодировка</h2>
<p>UTF-8 кодирует кодовую точку одной–четырьмя последовательностями байт. Первый байт по старшим битам сообщает длину, остальные начинаются с битов <code>10</code>:</p>
<pre><code>0xxxxxxx                             U+0000 .. U+007F
110xxxxx 10xxxxxx                    U+0080 .. U+07FF
1110xxxx 10xxxxxx 10xxxxxx           U+0800 .. U+FFFF
11110xxx 10xxxxxx 10xxxxxx 10xxxxxx  U+10000 .. U+10FFFF</code></pre>
<p>Отсюда полезное следствие: чтобы посчитать кодовые точки, достаточно пропустить все байты-продолжения.</p>
<pre><code>std::size_t CodePoints(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c &amp; 0xC0) != 0x80) ++n;  // не байт-продолжение
    }
    return n;
}</code></pre>
<h2>Где это важно</h2>
<h3>Ограничения длины в формах</h3>
<p>Если поле заголовка ограничено 255 символами, пользователь имеет в виду символы, а не байты. Проверка через <code>size()</code> отвергнет русский заголовок вдвое короче допустимого.</p>
<h3>Обрезка строк</h3>
<p>Обрезать строку по байтовой границе опасно: можно разрезать двухбайтовую букву пополам и получить некорректный UTF-8, который браузер покажет как «�».</p>
<h3>База данных</h3>
<p>В MySQL и MariaDB кодировка <code>utf8</code> исторически означает урезанный вариант до трёх байт. Для полноценного Unicode нужна <code>utf8mb4</code>, причём и у таблиц, и у соединения:</p>
<pre><code>SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;</code></pre>
<h2>Итог</h2>
<ol>
  <li>Храните и передавайте текст в UTF-8.</li>
  <li>Считайте кодовые точки, когда говорите о «длине» для человека.</li>
  <li>Никогда не режьте строку посреди последовательности байт.</li>
</ol>',
'Почему у строки «Привет» три разные длины, как устроен UTF-8 и где байты, кодовые точки и графемы путают чаще всего.',
'UTF-8, Unicode, кодировки, C++', 'Байты, кодовые точки и графемы в UTF-8: как считать длину строки и не испортить текст.', TRUE, 1),
(4, 'utf-8-demystified', '2023-04-19 10:30:00', 'UTF-8 demystified: bytes, code points and string length', '/images/covers/cpp.svg',
'<p>“How long is the string "Привет"?” sounds like an easy question until it turns out there are at least three right answers. Let’s see where they come from and which one each situation needs.</p>
<h2>Three levels of one string</h2>
<ul>
  <li><strong>Bytes</strong> are what sits in memory and travels over the network. In UTF-8 a Latin letter takes one byte, a Cyrillic one two, a CJK character three, an emoji four.</li>
  <li><strong>Code points</strong> are the numbers of characters in the Unicode table, such as U+041F for “П”.</li>
  <li><strong>Grapheme clusters</strong> are what a reader sees as one character. A country flag, or an “é” written as two code points, is one grapheme.</li>
</ul>
<p>The word “Привет” is 6 code points and 12 bytes, and <code>std::string::size()</code> honestly returns 12.</p>
<h2>How the encoding works</h2>
<p>UTF-8 encodes a code point as one to four bytes. The high bits of the first byte tell the length; every following byte starts with the bits <code>10</code>:</p>
<pre><code>0xxxxxxx                             U+0000 .. U+007F
110xxxxx 10xxxxxx                    U+0080 .. U+07FF
1110xxxx 10xxxxxx 10xxxxxx           U+0800 .. U+FFFF
11110xxx 10xxxxxx 10xxxxxx 10xxxxxx  U+10000 .. U+10FFFF</code></pre>
<p>A handy consequence: to count code points, skip every continuation byte.</p>
<pre><code>std::size_t CodePoints(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c &amp; 0xC0) != 0x80) ++n;  // not a continuation byte
    }
    return n;
}</code></pre>
<h2>Where it matters</h2>
<h3>Length limits in forms</h3>
<p>When a title field allows 255 characters, users mean characters, not bytes. A check based on <code>size()</code> rejects a Russian title half as long as the limit.</p>
<h3>Truncating text</h3>
<p>Cutting a string at a byte offset is dangerous: you can split a two-byte letter in half and produce invalid UTF-8, which the browser shows as “�”.</p>
<h3>The database</h3>
<p>In MySQL and MariaDB the character set <code>utf8</code> historically means a cut-down three-byte variant. Full Unicode needs <code>utf8mb4</code>, on the tables and on the connection alike:</p>
<pre><code>SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;</code></pre>
<h2>Summary</h2>
<ol>
  <li>Store and transmit text as UTF-8.</li>
  <li>Count code points when you mean “length” for a human.</li>
  <li>Never cut a string in the middle of a byte sequence.</li>
</ol>',
'Why one short Russian word has three different lengths, how UTF-8 works, and where bytes, code points and graphemes get mixed up.',
'UTF-8, Unicode, encodings, C++', 'Bytes, code points and graphemes in UTF-8: how to count string length without corrupting text.', TRUE, 2);

-- 3. Commits
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(5, 'osmyslennye-kommity', '2023-06-27 08:15:00', 'Осмысленные коммиты: история, которую можно читать', '/images/covers/tools.svg',
'<p>История Git — это документация, которую никто не пишет специально, но все читают, когда что-то сломалось. Хорошая история отвечает на вопрос «почему этот код такой», плохая — только на вопрос «кто виноват».</p>
<h2>Один коммит — один шаг</h2>
<p>Коммит должен делать одну вещь и оставлять проект в рабочем состоянии. Тогда его можно откатить, перенести в другую ветку или найти через <code>git bisect</code>, не разбирая по частям.</p>
<ul>
  <li>Переименование и изменение поведения — разные коммиты.</li>
  <li>Форматирование всего файла — отдельный коммит, без правок логики.</li>
  <li>Тест, который ловит ошибку, живёт в том же коммите, что и исправление.</li>
</ul>
<h2>Сообщение коммита</h2>
<p>Первая строка — короткое описание того, что изменилось, до 70 символов. После пустой строки — зачем, если это не очевидно из кода:</p>
<pre><code>Retry the connection once after the server restarts

A pooled connection that died with the server was handed out again
and failed the first request after every restart.</code></pre>
<p>Слова «исправлено», «доработки», «wip» ничего не сообщают читателю через полгода. Хорошая проверка: дополняет ли первая строка фразу «Этот коммит…»?</p>
<h2>Приводим историю в порядок до публикации</h2>
<p>Пока ветка не отправлена на общий сервер, её историю можно и нужно редактировать. Интерактивный rebase позволяет склеить мелкие правки, переставить шаги и переписать сообщения:</p>
<pre><code>git rebase -i origin/main
# pick   a1b2c3 Parse the configuration file
# fixup  d4e5f6 typo
# pick   0789ab Validate ports in the configuration</code></pre>
<p>Для правок к уже сделанному коммиту удобен <code>git commit --fixup=&lt;хеш&gt;</code> вместе с <code>git rebase -i --autosquash</code>.</p>
<h2>Чего не делать</h2>
<ol>
  <li>Не переписывайте историю общих веток: коллеги потеряют свою работу при следующем pull.</li>
  <li>Не смешивайте в одном коммите автоматически сгенерированные файлы и ручные правки.</li>
  <li>Не оставляйте коммиты, после которых проект не собирается: они ломают <code>git bisect</code>.</li>
</ol>',
'Как писать коммиты, которые объясняют код: один шаг на коммит, понятные сообщения и порядок в истории до публикации.',
'Git, коммиты, rebase', 'Практика осмысленных коммитов в Git: размер, сообщения, интерактивный rebase.', TRUE, 1),
(6, 'meaningful-commits', '2023-06-28 08:15:00', 'Meaningful commits: a history you can read', '/images/covers/tools.svg',
'<p>Git history is documentation that nobody writes on purpose but everybody reads when something breaks. A good history answers “why is this code like this”; a bad one only answers “whose fault is it”.</p>
<h2>One commit, one step</h2>
<p>A commit should do one thing and leave the project working. Then it can be reverted, moved to another branch or found with <code>git bisect</code> without being taken apart.</p>
<ul>
  <li>A rename and a change of behaviour are separate commits.</li>
  <li>Reformatting a whole file is its own commit, with no logic changes.</li>
  <li>The test that catches a bug lives in the same commit as the fix.</li>
</ul>
<h2>The commit message</h2>
<p>The first line is a short description of what changed, under 70 characters. After a blank line comes the why, when the code does not make it obvious:</p>
<pre><code>Retry the connection once after the server restarts

A pooled connection that died with the server was handed out again
and failed the first request after every restart.</code></pre>
<p>Words like “fixes”, “improvements” or “wip” tell a reader nothing six months later. A good test: does the first line complete the sentence “This commit will…”?</p>
<h2>Tidy the history before you publish</h2>
<p>Until a branch is pushed to a shared server, its history can and should be edited. An interactive rebase lets you squash small fixes, reorder steps and rewrite messages:</p>
<pre><code>git rebase -i origin/main
# pick   a1b2c3 Parse the configuration file
# fixup  d4e5f6 typo
# pick   0789ab Validate ports in the configuration</code></pre>
<p>For fixes to an earlier commit, <code>git commit --fixup=&lt;hash&gt;</code> together with <code>git rebase -i --autosquash</code> does the bookkeeping for you.</p>
<h2>What not to do</h2>
<ol>
  <li>Do not rewrite the history of shared branches: your colleagues lose work on their next pull.</li>
  <li>Do not mix generated files and hand-written changes in one commit.</li>
  <li>Do not leave commits after which the project does not build: they break <code>git bisect</code>.</li>
</ol>',
'How to write commits that explain the code: one step per commit, clear messages, and a tidy history before publishing.',
'Git, commits, rebase', 'Meaningful commits in Git: size, messages and interactive rebase.', TRUE, 2);

-- 4. Indexes
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(7, 'kak-rabotayut-indeksy', '2023-09-05 12:00:00', 'Как работают индексы в базе данных', '/images/covers/data.svg',
'<p>Запрос, который летал на сотне строк, на миллионе начинает думать секундами. Почти всегда причина одна: базе приходится читать всю таблицу. Индекс позволяет ей сразу перейти к нужным строкам.</p>
<h2>B-дерево</h2>
<p>InnoDB хранит и таблицу, и индексы в виде B+-деревьев: в узлах лежат отсортированные ключи, в листьях — строки (для первичного ключа) или значения первичного ключа (для вторичных индексов).</p>
<figure>
  <img src="/images/btree.svg" alt="Схема B-дерева: корень с ключами 17 и 42 и три листа" width="800">
  <figcaption>Поиск ключа 35: корень, затем средний лист — две страницы вместо всей таблицы.</figcaption>
</figure>
<p>Высота дерева растёт как логарифм числа строк, поэтому даже в таблице на сотни миллионов строк поиск проходит три-четыре страницы.</p>
<h2>Составные индексы и порядок колонок</h2>
<p>Индекс по <code>(language, is_active, publish_time)</code> отсортирован сначала по языку, внутри языка — по признаку активности, а внутри — по времени публикации. Поэтому он идеально подходит для такого запроса:</p>
<pre><code>SELECT id, url, title
FROM article
WHERE is_active = 1 AND language = 1
ORDER BY publish_time DESC;</code></pre>
<p>Условия на равенство выбирают непрерывный отрезок индекса, а строки в нём уже упорядочены по времени — сортировка не нужна. Порядок условий в <code>WHERE</code> значения не имеет, важен порядок колонок в индексе.</p>
<h3>Правило левого префикса</h3>
<ul>
  <li>Индекс <code>(a, b, c)</code> помогает условиям на <code>a</code>, на <code>a</code> и <code>b</code>, на все три.</li>
  <li>Условию только на <code>b</code> он не поможет: данные по <code>b</code> разбросаны по всему индексу.</li>
  <li>После условия-диапазона по колонке следующие колонки для поиска уже не используются.</li>
</ul>
<h2>Проверяем план запроса</h2>
<pre><code>EXPLAIN SELECT id FROM article
WHERE language = 1 AND is_active = 1
ORDER BY publish_time DESC;</code></pre>
<p>В выводе смотрите на колонки <code>key</code> (какой индекс выбран), <code>rows</code> (сколько строк база собирается прочитать) и <code>Extra</code>: «Using filesort» означает отдельную сортировку.</p>
<h2>Цена индексов</h2>
<ol>
  <li>Каждая вставка и обновление меняют все индексы таблицы.</li>
  <li>Индексы занимают место на диске и в буферном пуле.</li>
  <li>Уникальный индекс — ещё и ограничение: он защищает данные от дубликатов, даже когда проверка в приложении не успела.</li>
</ol>',
'Что такое B-дерево, почему важен порядок колонок в составном индексе и как по EXPLAIN понять, помогает ли индекс запросу.',
'индексы, SQL, MariaDB, B-дерево', 'Как устроены индексы InnoDB, правило левого префикса и чтение плана запроса.', TRUE, 1),
(8, 'how-database-indexes-work', '2023-09-06 12:00:00', 'How database indexes work', '/images/covers/data.svg',
'<p>A query that flew on a hundred rows starts thinking for seconds on a million. The reason is almost always the same: the database has to read the whole table. An index lets it jump straight to the rows it needs.</p>
<h2>The B-tree</h2>
<p>InnoDB keeps both the table and its indexes as B+-trees: inner nodes hold sorted keys, leaves hold the rows (for the primary key) or the primary key values (for secondary indexes).</p>
<figure>
  <img src="/images/btree.svg" alt="A B-tree: a root with keys 17 and 42 and three leaves" width="800">
  <figcaption>Looking up key 35: the root, then the middle leaf — two pages instead of the whole table.</figcaption>
</figure>
<p>The height of the tree grows with the logarithm of the row count, so even in a table of hundreds of millions of rows a lookup touches three or four pages.</p>
<h2>Composite indexes and column order</h2>
<p>An index on <code>(language, is_active, publish_time)</code> is sorted by language first, then by the active flag within a language, then by publish time. That makes it a perfect fit for this query:</p>
<pre><code>SELECT id, url, title
FROM article
WHERE is_active = 1 AND language = 1
ORDER BY publish_time DESC;</code></pre>
<p>The equality conditions select one contiguous range of the index, and the rows in it are already ordered by time — no sort is needed. The order of the conditions in <code>WHERE</code> does not matter; the order of the columns in the index does.</p>
<h3>The leftmost prefix rule</h3>
<ul>
  <li>An index on <code>(a, b, c)</code> helps conditions on <code>a</code>, on <code>a</code> and <code>b</code>, and on all three.</li>
  <li>It does not help a condition on <code>b</code> alone: values of <code>b</code> are scattered all over the index.</li>
  <li>After a range condition on one column, the columns that follow are no longer used for the search.</li>
</ul>
<h2>Checking the query plan</h2>
<pre><code>EXPLAIN SELECT id FROM article
WHERE language = 1 AND is_active = 1
ORDER BY publish_time DESC;</code></pre>
<p>Look at the columns <code>key</code> (which index was chosen), <code>rows</code> (how many rows the database expects to read) and <code>Extra</code>: “Using filesort” means a separate sort step.</p>
<h2>What indexes cost</h2>
<ol>
  <li>Every insert and update changes every index of the table.</li>
  <li>Indexes take space on disk and in the buffer pool.</li>
  <li>A unique index is also a constraint: it keeps duplicates out even when the application’s own check came too late.</li>
</ol>',
'What a B-tree is, why column order matters in a composite index, and how to read EXPLAIN to see whether an index helps.',
'indexes, SQL, MariaDB, B-tree', 'How InnoDB indexes work, the leftmost prefix rule and reading a query plan.', TRUE, 2);

-- 5. Bash
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(9, 'nadezhnye-skripty-na-bash', '2023-11-14 18:40:00', 'Надёжные скрипты на Bash: set -euo pipefail и не только', '/images/covers/tools.svg',
'<p>Скрипт на Bash по умолчанию оптимистичен: команда упала — ничего страшного, идём дальше. В итоге <code>rm -rf "$DIR/"</code> с пустой переменной превращается в катастрофу. Несколько строк в начале файла делают поведение гораздо предсказуемее.</p>
<h2>Строгий режим</h2>
<pre><code>#!/usr/bin/env bash
set -euo pipefail</code></pre>
<ul>
  <li><code>-e</code> — завершить скрипт, если команда вернула ненулевой код;</li>
  <li><code>-u</code> — считать ошибкой обращение к неопределённой переменной;</li>
  <li><code>-o pipefail</code> — код конвейера равен коду первой упавшей команды, а не последней.</li>
</ul>
<p>У <code>-e</code> есть исключения: он не срабатывает внутри условий <code>if</code>, в левой части <code>&amp;&amp;</code> и <code>||</code>. Это удобно, но об этом нужно помнить.</p>
<h2>Кавычки везде</h2>
<p>Переменная без кавычек разбивается на слова и раскрывается как шаблон имён файлов. Имя файла с пробелом ломает такой скрипт мгновенно:</p>
<pre><code>for f in "$@"; do
    cp -- "$f" "$backup_dir/"
done</code></pre>
<p><code>--</code> сообщает команде, что дальше идут только аргументы, даже если имя файла начинается с минуса.</p>
<h2>Уборка за собой</h2>
<p>Временные файлы и фоновые процессы должны исчезать и при ошибке, и при Ctrl-C. Для этого есть <code>trap</code>:</p>
<pre><code>tmp=$(mktemp -d)
cleanup() { rm -rf -- "$tmp"; }
trap cleanup EXIT</code></pre>
<p>Если скрипт запускает сервер, сохраните его PID и останавливайте именно его, а не все процессы с похожим именем.</p>
<h2>Проверка до запуска</h2>
<ol>
  <li><code>bash -n script.sh</code> проверяет синтаксис, ничего не выполняя.</li>
  <li><code>shellcheck</code> находит непроставленные кавычки, неиспользуемые переменные и десятки других ловушек.</li>
  <li>Когда скрипт перерастает сотню строк, стоит подумать о другом языке.</li>
</ol>',
'Строгий режим, кавычки, trap и shellcheck: как сделать так, чтобы скрипт на Bash останавливался при первой ошибке и убирал за собой.',
'Bash, shell, Linux, скрипты', 'Приёмы надёжных скриптов на Bash: set -euo pipefail, кавычки, trap и shellcheck.', TRUE, 1),
(10, 'robust-bash-scripts', '2023-11-15 18:40:00', 'Robust Bash scripts: set -euo pipefail and beyond', '/images/covers/tools.svg',
'<p>A Bash script is an optimist by default: a command failed, never mind, carry on. That is how <code>rm -rf "$DIR/"</code> with an empty variable becomes a disaster. A few lines at the top of the file make its behaviour far more predictable.</p>
<h2>Strict mode</h2>
<pre><code>#!/usr/bin/env bash
set -euo pipefail</code></pre>
<ul>
  <li><code>-e</code> exits the script when a command returns a non-zero status;</li>
  <li><code>-u</code> treats a reference to an unset variable as an error;</li>
  <li><code>-o pipefail</code> makes a pipeline fail with the status of the first failing command, not the last one.</li>
</ul>
<p><code>-e</code> has exceptions: it does not fire inside <code>if</code> conditions or on the left of <code>&amp;&amp;</code> and <code>||</code>. That is convenient, but worth remembering.</p>
<h2>Quote everything</h2>
<p>An unquoted variable is split into words and expanded as a file name pattern. A file name with a space breaks such a script at once:</p>
<pre><code>for f in "$@"; do
    cp -- "$f" "$backup_dir/"
done</code></pre>
<p><code>--</code> tells the command that only arguments follow, even if a file name starts with a dash.</p>
<h2>Clean up after yourself</h2>
<p>Temporary files and background processes should disappear both on error and on Ctrl-C. That is what <code>trap</code> is for:</p>
<pre><code>tmp=$(mktemp -d)
cleanup() { rm -rf -- "$tmp"; }
trap cleanup EXIT</code></pre>
<p>If the script starts a server, keep its PID and stop exactly that process, not every process with a similar name.</p>
<h2>Check before you run</h2>
<ol>
  <li><code>bash -n script.sh</code> checks the syntax without running anything.</li>
  <li><code>shellcheck</code> finds missing quotes, unused variables and dozens of other traps.</li>
  <li>When a script outgrows a hundred lines, consider another language.</li>
</ol>',
'Strict mode, quoting, trap and shellcheck: how to make a Bash script stop at the first error and clean up after itself.',
'Bash, shell, Linux, scripts', 'Techniques for robust Bash scripts: set -euo pipefail, quoting, trap and shellcheck.', TRUE, 2);

-- 6. RAII
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(11, 'raii-resursy-osvobozhdayutsya-sami', '2024-01-23 11:00:00', 'RAII: ресурсы, которые освобождаются сами', '/images/covers/cpp.svg',
'<p>Утечка файлового дескриптора редко видна в тестах и почти всегда — в продакшене, через неделю после релиза. В C++ есть идиома, которая делает такие ошибки почти невозможными: RAII, «захват ресурса есть инициализация».</p>
<h2>Идея</h2>
<p>Ресурс захватывается в конструкторе объекта и освобождается в деструкторе. Деструктор вызывается при выходе из области видимости — по <code>return</code>, по исключению, по концу блока. Забыть освободить ресурс становится негде.</p>
<pre><code>class File {
public:
    explicit File(const char* path) : f_(std::fopen(path, "rb")) {}
    ~File() { if (f_) std::fclose(f_); }
    File(const File&amp;) = delete;
    File&amp; operator=(const File&amp;) = delete;
    std::FILE* get() const { return f_; }
private:
    std::FILE* f_;
};</code></pre>
<h2>Стандартная библиотека уже всё умеет</h2>
<ul>
  <li><code>std::unique_ptr</code> — единоличное владение памятью или любым ресурсом с собственным удалителем;</li>
  <li><code>std::shared_ptr</code> — совместное владение, когда время жизни определяют несколько владельцев;</li>
  <li><code>std::lock_guard</code> и <code>std::scoped_lock</code> — мьютекс, который нельзя забыть отпустить;</li>
  <li>контейнеры и <code>std::string</code> — память, которая освобождается вместе с объектом.</li>
</ul>
<p>Свой удалитель превращает <code>unique_ptr</code> в обёртку для C-библиотек:</p>
<pre><code>struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
std::unique_ptr&lt;char, FreeDeleter&gt; buf(static_cast&lt;char*&gt;(std::malloc(4096)));</code></pre>
<h2>Правило нуля</h2>
<p>Если каждый член класса сам управляет своим ресурсом, классу не нужны ни деструктор, ни операции копирования и перемещения: компилятор сгенерирует правильные. Это и есть «правило нуля» — лучший код управления ресурсами тот, которого нет.</p>
<h2>Подводные камни</h2>
<ol>
  <li>Деструктор не должен бросать исключений: при раскрутке стека это завершит программу.</li>
  <li>Ресурс, который нужно закрыть с проверкой ошибки (например, сбросить буфер на диск), лучше закрывать явно, а в деструкторе оставлять только страховку.</li>
  <li>Циклические ссылки <code>shared_ptr</code> не освобождаются; разрывайте их через <code>weak_ptr</code>.</li>
</ol>',
'Как идиома RAII связывает время жизни ресурса с областью видимости, что умеют умные указатели и почему правило нуля лучше правила пяти.',
'C++, RAII, умные указатели', 'RAII в C++: конструкторы и деструкторы, unique_ptr, shared_ptr и правило нуля.', TRUE, 1),
(12, 'raii-resources-that-release-themselves', '2024-01-24 11:00:00', 'RAII: resources that release themselves', '/images/covers/cpp.svg',
'<p>A leaked file descriptor is rarely visible in tests and almost always visible in production, a week after the release. C++ has an idiom that makes such bugs nearly impossible: RAII, “resource acquisition is initialisation”.</p>
<h2>The idea</h2>
<p>A resource is acquired in an object’s constructor and released in its destructor. The destructor runs when the scope ends — on <code>return</code>, on an exception, at the end of a block. There is no path left on which you can forget to release it.</p>
<pre><code>class File {
public:
    explicit File(const char* path) : f_(std::fopen(path, "rb")) {}
    ~File() { if (f_) std::fclose(f_); }
    File(const File&amp;) = delete;
    File&amp; operator=(const File&amp;) = delete;
    std::FILE* get() const { return f_; }
private:
    std::FILE* f_;
};</code></pre>
<h2>The standard library already does it</h2>
<ul>
  <li><code>std::unique_ptr</code>: sole ownership of memory, or of any resource with a custom deleter;</li>
  <li><code>std::shared_ptr</code>: shared ownership, when several owners decide the lifetime;</li>
  <li><code>std::lock_guard</code> and <code>std::scoped_lock</code>: a mutex you cannot forget to unlock;</li>
  <li>containers and <code>std::string</code>: memory released together with the object.</li>
</ul>
<p>A custom deleter turns <code>unique_ptr</code> into a wrapper for C libraries:</p>
<pre><code>struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
std::unique_ptr&lt;char, FreeDeleter&gt; buf(static_cast&lt;char*&gt;(std::malloc(4096)));</code></pre>
<h2>The rule of zero</h2>
<p>When every member of a class manages its own resource, the class needs no destructor and no copy or move operations: the compiler generates correct ones. That is the rule of zero — the best resource-management code is the code you do not write.</p>
<h2>Pitfalls</h2>
<ol>
  <li>A destructor must not throw: during stack unwinding that terminates the program.</li>
  <li>A resource whose release can fail and must be checked (flushing a buffer to disk) is better closed explicitly, leaving the destructor as a safety net.</li>
  <li>Cycles of <code>shared_ptr</code> are never freed; break them with <code>weak_ptr</code>.</li>
</ol>',
'How RAII ties a resource’s lifetime to a scope, what smart pointers give you, and why the rule of zero beats the rule of five.',
'C++, RAII, smart pointers', 'RAII in C++: constructors and destructors, unique_ptr, shared_ptr and the rule of zero.', TRUE, 2);

-- 7. std::expected
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(13, 'oshibki-kak-znacheniya-std-expected', '2024-03-12 09:45:00', 'Ошибки как значения: std::expected в C++23', '/images/covers/cpp.svg',
'<p>Исключения хороши для того, что «не должно случаться». Но отказ базы данных, неверный ввод пользователя или отсутствующий файл случаются постоянно, и вызывающий код обязан их обработать. В C++23 для этого появился <code>std::expected&lt;T, E&gt;</code>.</p>
<h2>Результат или ошибка</h2>
<p><code>std::expected</code> хранит либо значение типа <code>T</code>, либо ошибку типа <code>E</code>. Сигнатура функции честно сообщает, что она может не сработать:</p>
<pre><code>#include &lt;expected&gt;
#include &lt;string&gt;

std::expected&lt;int, std::string&gt; ParsePort(std::string_view s) {
    int port = 0;
    for (char c : s) {
        if (c &lt; ''0'' || c &gt; ''9'') return std::unexpected("not a number");
        port = port * 10 + (c - ''0'');
        if (port &gt; 65535) return std::unexpected("value out of range");
    }
    if (s.empty()) return std::unexpected("empty value");
    return port;
}</code></pre>
<h2>Обработка на месте вызова</h2>
<pre><code>auto port = ParsePort(text);
if (!port) {
    return std::unexpected("can''t read APP_PORT: " + port.error());
}
Listen(*port);</code></pre>
<p>Каждый уровень добавляет к ошибке свои слова — что он пытался сделать. В итоге сообщение читается как цепочка причин: <em>«can''t init config: can''t read APP_PORT: value out of range»</em>.</p>
<h2>Полезные привычки</h2>
<ul>
  <li>Помечайте такие функции <code>[[nodiscard]]</code>, чтобы компилятор не дал проигнорировать результат.</li>
  <li>Делайте тип ошибки способным хранить причину: тогда вызывающий код сможет проверить, например, «строка не найдена» сквозь любое число обёрток.</li>
  <li>Для функций без полезного результата есть <code>std::expected&lt;void, E&gt;</code>.</li>
</ul>
<h2>Когда исключения всё же лучше</h2>
<ol>
  <li>Ошибки конструктора, когда объект не может существовать в неполном виде (или используйте фабричную функцию, возвращающую <code>expected</code>).</li>
  <li>Нарушения инвариантов, которые означают ошибку программиста.</li>
  <li>Глубокие рекурсивные алгоритмы, где протаскивать ошибку через каждый уровень неудобно.</li>
</ol>
<p>Главное — не смешивать подходы на одной границе: слой, возвращающий ошибки значениями, не должен внезапно бросать.</p>',
'Почему ожидаемые сбои лучше возвращать значениями, как пользоваться std::expected и как строить из ошибок понятные цепочки причин.',
'C++23, std::expected, обработка ошибок', 'std::expected в C++23: ошибки как значения, обёртки с причиной и [[nodiscard]].', TRUE, 1),
(14, 'errors-as-values-std-expected', '2024-03-13 09:45:00', 'Errors as values: std::expected in C++23', '/images/covers/cpp.svg',
'<p>Exceptions are good for what “should not happen”. But a database failure, bad user input or a missing file happen all the time, and the caller has to deal with them. C++23 added <code>std::expected&lt;T, E&gt;</code> for exactly that.</p>
<h2>A result or an error</h2>
<p><code>std::expected</code> holds either a value of type <code>T</code> or an error of type <code>E</code>. The function signature says honestly that it may fail:</p>
<pre><code>#include &lt;expected&gt;
#include &lt;string&gt;

std::expected&lt;int, std::string&gt; ParsePort(std::string_view s) {
    int port = 0;
    for (char c : s) {
        if (c &lt; ''0'' || c &gt; ''9'') return std::unexpected("not a number");
        port = port * 10 + (c - ''0'');
        if (port &gt; 65535) return std::unexpected("value out of range");
    }
    if (s.empty()) return std::unexpected("empty value");
    return port;
}</code></pre>
<h2>Handling it where it is called</h2>
<pre><code>auto port = ParsePort(text);
if (!port) {
    return std::unexpected("can''t read APP_PORT: " + port.error());
}
Listen(*port);</code></pre>
<p>Each layer adds its own words to the error — what it was trying to do. The final message reads as a chain of causes: <em>“can’t init config: can’t read APP_PORT: value out of range”</em>.</p>
<h2>Good habits</h2>
<ul>
  <li>Mark such functions <code>[[nodiscard]]</code> so the compiler will not let anyone ignore the result.</li>
  <li>Give your error type room for a cause: callers can then test for, say, “no rows” through any number of wraps.</li>
  <li>For functions with no useful result there is <code>std::expected&lt;void, E&gt;</code>.</li>
</ul>
<h2>When exceptions are still better</h2>
<ol>
  <li>Constructor failures, when an object cannot exist half-made (or use a factory function that returns <code>expected</code>).</li>
  <li>Broken invariants that mean a programming error.</li>
  <li>Deeply recursive algorithms, where threading an error through every level is awkward.</li>
</ol>
<p>Above all, do not mix the two at one boundary: a layer that returns errors as values should not suddenly throw.</p>',
'Why expected failures are better returned as values, how to use std::expected, and how to build readable chains of causes.',
'C++23, std::expected, error handling', 'std::expected in C++23: errors as values, wrapping with a cause, and [[nodiscard]].', TRUE, 2);

-- 8. Isolation levels
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(15, 'urovni-izolyatsii-tranzaktsiy', '2024-05-07 14:20:00', 'Уровни изоляции транзакций на практике', '/images/covers/data.svg',
'<p>Транзакция обещает «всё или ничего». Но что видит одна транзакция, пока рядом работает другая? Ответ зависит от уровня изоляции, и от него же зависит, какие ошибки вы встретите под нагрузкой.</p>
<h2>Три аномалии</h2>
<ul>
  <li><strong>Грязное чтение</strong> — видны незафиксированные изменения чужой транзакции.</li>
  <li><strong>Неповторяющееся чтение</strong> — повторный запрос той же строки возвращает другое значение.</li>
  <li><strong>Фантомы</strong> — повторный запрос по условию возвращает новые строки.</li>
</ul>
<h2>Уровни в InnoDB</h2>
<h3>READ COMMITTED</h3>
<p>Каждый запрос видит данные, зафиксированные к моменту его начала. Грязного чтения нет, но два одинаковых запроса внутри транзакции могут вернуть разное. Хороший выбор для большинства операций записи: блокировок меньше, взаимных блокировок реже.</p>
<h3>REPEATABLE READ</h3>
<p>Уровень InnoDB по умолчанию. Обычные чтения внутри транзакции видят один снимок, сделанный при первом чтении. Блокирующие чтения (<code>SELECT ... FOR UPDATE</code>) и изменения работают с актуальными строками.</p>
<h3>SERIALIZABLE</h3>
<p>Обычные <code>SELECT</code> становятся разделяемыми блокировками. Результат эквивалентен последовательному выполнению, но транзакции чаще ждут друг друга и чаще откатываются из-за взаимной блокировки — такие транзакции нужно уметь повторять.</p>
<h2>Как выбрать уровень</h2>
<pre><code>SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
START TRANSACTION;
INSERT INTO article (url, title) VALUES (''first-post'', ''Первая статья'');
INSERT INTO article_tag (article_id, tag_id) VALUES (LAST_INSERT_ID(), 3);
COMMIT;</code></pre>
<p>Обратите внимание: <code>SET TRANSACTION</code> без слова <code>SESSION</code> действует только на следующую транзакцию.</p>
<ol>
  <li>Изменение нескольких связанных строк — READ COMMITTED в одной транзакции.</li>
  <li>Отчёт, которому нужен согласованный срез, — REPEATABLE READ.</li>
  <li>Инварианты, которые нельзя выразить ограничениями таблицы, — SERIALIZABLE с повтором при взаимной блокировке.</li>
</ol>
<p>И самое важное: уникальный индекс надёжнее любой проверки «а нет ли уже такой строки» в приложении, на каком бы уровне она ни выполнялась.</p>',
'Грязное чтение, неповторяющееся чтение и фантомы: что гарантирует каждый уровень изоляции InnoDB и как выбрать нужный.',
'SQL, транзакции, MariaDB, InnoDB', 'Уровни изоляции транзакций в InnoDB на примерах: READ COMMITTED, REPEATABLE READ, SERIALIZABLE.', TRUE, 1),
(16, 'transaction-isolation-levels', '2024-05-08 14:20:00', 'Transaction isolation levels in practice', '/images/covers/data.svg',
'<p>A transaction promises “all or nothing”. But what does one transaction see while another one works beside it? The answer depends on the isolation level, and so do the errors you meet under load.</p>
<h2>Three anomalies</h2>
<ul>
  <li><strong>Dirty reads</strong>: another transaction’s uncommitted changes are visible.</li>
  <li><strong>Non-repeatable reads</strong>: reading the same row again returns a different value.</li>
  <li><strong>Phantoms</strong>: repeating a query by condition returns new rows.</li>
</ul>
<h2>The levels in InnoDB</h2>
<h3>READ COMMITTED</h3>
<p>Each statement sees the data committed before it began. There are no dirty reads, but two identical queries inside one transaction may disagree. A good choice for most writes: fewer locks, fewer deadlocks.</p>
<h3>REPEATABLE READ</h3>
<p>InnoDB’s default. Plain reads inside a transaction see one snapshot, taken at the first read. Locking reads (<code>SELECT ... FOR UPDATE</code>) and changes work on the current rows.</p>
<h3>SERIALIZABLE</h3>
<p>Plain <code>SELECT</code>s take shared locks. The outcome equals some serial order, but transactions wait for each other more often and are rolled back by deadlocks more often — so they have to be retried.</p>
<h2>Choosing a level</h2>
<pre><code>SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
START TRANSACTION;
INSERT INTO article (url, title) VALUES (''first-post'', ''First post'');
INSERT INTO article_tag (article_id, tag_id) VALUES (LAST_INSERT_ID(), 3);
COMMIT;</code></pre>
<p>Note that <code>SET TRANSACTION</code> without the word <code>SESSION</code> applies to the next transaction only.</p>
<ol>
  <li>Changing several related rows: READ COMMITTED in one transaction.</li>
  <li>A report that needs a consistent snapshot: REPEATABLE READ.</li>
  <li>Invariants that table constraints cannot express: SERIALIZABLE, retried on deadlock.</li>
</ol>
<p>Most important of all: a unique index is more reliable than any “is there such a row already” check in the application, whatever level it runs at.</p>',
'Dirty reads, non-repeatable reads and phantoms: what each InnoDB isolation level guarantees and how to choose one.',
'SQL, transactions, MariaDB, InnoDB', 'Transaction isolation levels in InnoDB by example: READ COMMITTED, REPEATABLE READ, SERIALIZABLE.', TRUE, 2);

-- 9. Coroutines
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(17, 'korutiny-cpp20-i-asio', '2024-06-25 10:00:00', 'Корутины C++20 и Asio: асинхронность без обратных вызовов', '/images/covers/cpp.svg',
'<p>Сервер, который держит десятки тысяч соединений, не может выделять каждому поток: память и переключения контекста съедят всё. Асинхронный ввод-вывод решает задачу, но код на обратных вызовах быстро превращается в лестницу. Корутины C++20 возвращают ему вид обычного последовательного кода.</p>
<h2>Было и стало</h2>
<p>Тот же эхо-сервер на корутинах Asio:</p>
<pre><code>asio::awaitable&lt;void&gt; Echo(tcp::socket socket) {
    char data[1024];
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(
            asio::buffer(data), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;  // клиент ушёл — это не ошибка
        co_await asio::async_write(socket, asio::buffer(data, n),
                                   asio::use_awaitable);
    }
}</code></pre>
<p>В каждой точке <code>co_await</code> корутина приостанавливается, а поток уходит обслуживать другие соединения. Когда данные придут, выполнение продолжится со следующей строки — с теми же локальными переменными.</p>
<h2>Что важно помнить</h2>
<ul>
  <li><strong>Время жизни.</strong> Ссылки и указатели, переданные в корутину, должны пережить все её приостановки. Передавайте по значению или через <code>shared_ptr</code>.</li>
  <li><strong>Блокировки.</strong> Не держите мьютекс через <code>co_await</code>: корутина может продолжиться в другом потоке, а пока она ждёт, мьютекс заблокирован для всех.</li>
  <li><strong>Тайм-ауты.</strong> Каждое ожидание сети должно иметь срок; иначе молчащий клиент удерживает ресурсы бесконечно.</li>
  <li><strong>Блокирующие вызовы.</strong> Один синхронный запрос к базе внутри корутины останавливает весь поток вместе со всеми его соединениями.</li>
</ul>
<h2>Тайм-аут на операцию</h2>
<pre><code>using namespace asio::experimental::awaitable_operators;
asio::steady_timer timer(socket.get_executor(), std::chrono::seconds(10));
auto result = co_await (
    socket.async_read_some(asio::buffer(data), asio::use_awaitable) ||
    timer.async_wait(asio::use_awaitable));
if (result.index() == 1) co_return;  // сработал тайм-аут</code></pre>
<h2>Итог</h2>
<ol>
  <li>Корутины не делают код быстрее сами по себе — они делают асинхронный код читаемым.</li>
  <li>Всё, что ждёт, должно ждать асинхронно и с ограничением по времени.</li>
  <li>Данные, которые переживают приостановку, должны принадлежать корутине.</li>
</ol>',
'Как корутины C++20 и Asio превращают асинхронный сервер в последовательный код и о каких ловушках — время жизни, блокировки, тайм-ауты — нужно помнить.',
'C++20, корутины, Asio, асинхронность', 'Корутины C++20 с Asio: эхо-сервер, тайм-ауты и правила безопасной асинхронности.', TRUE, 1),
(18, 'cpp20-coroutines-with-asio', '2024-06-26 10:00:00', 'C++20 coroutines with Asio: async without callbacks', '/images/covers/cpp.svg',
'<p>A server holding tens of thousands of connections cannot give each one a thread: memory and context switches would eat everything. Asynchronous I/O solves that, but callback code quickly turns into a staircase. C++20 coroutines give it back the shape of ordinary sequential code.</p>
<h2>Before and after</h2>
<p>Here is an echo server with Asio coroutines:</p>
<pre><code>asio::awaitable&lt;void&gt; Echo(tcp::socket socket) {
    char data[1024];
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(
            asio::buffer(data), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;  // the client left: not an error
        co_await asio::async_write(socket, asio::buffer(data, n),
                                   asio::use_awaitable);
    }
}</code></pre>
<p>At every <code>co_await</code> the coroutine suspends and the thread goes on to serve other connections. When the data arrives, execution resumes at the next line, with the same local variables.</p>
<h2>What to keep in mind</h2>
<ul>
  <li><strong>Lifetimes.</strong> References and pointers passed into a coroutine must outlive all of its suspensions. Pass by value or through <code>shared_ptr</code>.</li>
  <li><strong>Locks.</strong> Never hold a mutex across <code>co_await</code>: the coroutine may resume on another thread, and while it waits the mutex is locked for everybody.</li>
  <li><strong>Timeouts.</strong> Every network wait needs a deadline; otherwise a silent client holds resources forever.</li>
  <li><strong>Blocking calls.</strong> One synchronous database query inside a coroutine stops the whole thread with all of its connections.</li>
</ul>
<h2>A timeout on an operation</h2>
<pre><code>using namespace asio::experimental::awaitable_operators;
asio::steady_timer timer(socket.get_executor(), std::chrono::seconds(10));
auto result = co_await (
    socket.async_read_some(asio::buffer(data), asio::use_awaitable) ||
    timer.async_wait(asio::use_awaitable));
if (result.index() == 1) co_return;  // timed out</code></pre>
<h2>Summary</h2>
<ol>
  <li>Coroutines do not make code faster by themselves; they make asynchronous code readable.</li>
  <li>Everything that waits must wait asynchronously and with a time limit.</li>
  <li>Data that lives across a suspension must be owned by the coroutine.</li>
</ol>',
'How C++20 coroutines and Asio turn an asynchronous server into sequential code, and which traps — lifetimes, locks, timeouts — to watch for.',
'C++20, coroutines, Asio, async', 'C++20 coroutines with Asio: an echo server, timeouts and the rules of safe asynchrony.', TRUE, 2);

-- 10. Tests against a real database
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(19, 'testy-s-nastoyashchey-bazoy', '2024-08-20 16:00:00', 'Тесты с настоящей базой данных вместо моков', '/images/covers/data.svg',
'<p>Мок базы данных проверяет, что код отправил строку, которую вы сами же и вписали в ожидание. Опечатку в имени колонки, неверный порядок аргументов, NULL в поле, которое не может быть пустым, такой тест не заметит. Настоящая база заметит всё это сразу.</p>
<h2>Что проверять где</h2>
<ul>
  <li><strong>Запись вызовов</strong> (фальшивый объект, который запоминает запросы) — чтобы зафиксировать точный текст SQL и порядок аргументов.</li>
  <li><strong>Настоящая база</strong> — чтобы проверить поведение: что запрос находит, чего не находит, как ведут себя NULL и кириллица.</li>
</ul>
<p>Первых тестов немного и они мгновенные, вторые проверяют то, ради чего код написан.</p>
<h2>Одноразовый сервер за секунду</h2>
<p>MariaDB запускается без системных служб и без root-доступа к системе — достаточно временного каталога:</p>
<pre><code>dir=$(mktemp -d)
mariadb-install-db --no-defaults --datadir="$dir/data" --skip-test-db
mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" \\
    --port=3307 --bind-address=127.0.0.1 &amp;
echo $! &gt; "$dir/pid"</code></pre>
<p>Сервер готов меньше чем за секунду. Каждый набор тестов создаёт себе отдельную базу с уникальным именем и загружает в неё схему.</p>
<h2>Тест поведения</h2>
<pre><code>TEST_F(ArticleRepositoryDb, InactiveArticleIsFoundByAddressOnly) {
    Insert(Article{.URL = "draft", .Language = kRu, .IsActive = false});

    auto list = Run(repo.GetAllPreview(ctx, kRu));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list-&gt;empty());

    auto one = Run(repo.GetByURL(ctx, "draft", kRu));
    ASSERT_TRUE(one);
    EXPECT_FALSE(one-&gt;IsActive);
}</code></pre>
<h2>Чтобы тесты оставались быстрыми</h2>
<ol>
  <li>Один сервер на весь прогон, отдельная база на каждый набор тестов.</li>
  <li>Данные для теста — минимальные: две-три строки, которые показывают именно проверяемое поведение.</li>
  <li>Никаких <code>sleep</code>: ждите события — готовности порта, строки в журнале.</li>
  <li>Сервер останавливается по своему PID и тогда, когда тесты упали.</li>
</ol>',
'Почему моки базы данных пропускают настоящие ошибки, как за секунду поднять одноразовую MariaDB для тестов и как сделать такие тесты быстрыми.',
'тестирование, MariaDB, GoogleTest, интеграционные тесты', 'Интеграционные тесты с настоящей MariaDB: одноразовый сервер, отдельные базы, быстрые наборы.', TRUE, 1),
(20, 'testing-against-a-real-database', '2024-08-21 16:00:00', 'Testing against a real database instead of mocks', '/images/covers/data.svg',
'<p>A database mock checks that your code sent the string you wrote into the expectation yourself. A typo in a column name, arguments in the wrong order, a NULL in a field that cannot be empty — such a test notices none of it. A real database notices all of it at once.</p>
<h2>What to check where</h2>
<ul>
  <li><strong>Recording calls</strong> (a fake that remembers the statements) pins the exact SQL text and argument order.</li>
  <li><strong>A real database</strong> checks behaviour: what a query finds, what it does not, how NULLs and non-ASCII text behave.</li>
</ul>
<p>The first kind of test is small and instant; the second checks what the code was written for.</p>
<h2>A throwaway server in a second</h2>
<p>MariaDB starts without system services and without touching the system — a temporary directory is enough:</p>
<pre><code>dir=$(mktemp -d)
mariadb-install-db --no-defaults --datadir="$dir/data" --skip-test-db
mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" \\
    --port=3307 --bind-address=127.0.0.1 &amp;
echo $! &gt; "$dir/pid"</code></pre>
<p>The server is ready in under a second. Each test suite creates a database of its own with a unique name and loads the schema into it.</p>
<h2>A behaviour test</h2>
<pre><code>TEST_F(ArticleRepositoryDb, InactiveArticleIsFoundByAddressOnly) {
    Insert(Article{.URL = "draft", .Language = kEn, .IsActive = false});

    auto list = Run(repo.GetAllPreview(ctx, kEn));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list-&gt;empty());

    auto one = Run(repo.GetByURL(ctx, "draft", kEn));
    ASSERT_TRUE(one);
    EXPECT_FALSE(one-&gt;IsActive);
}</code></pre>
<h2>Keeping such tests fast</h2>
<ol>
  <li>One server for the whole run, one database per test suite.</li>
  <li>Minimal data per test: the two or three rows that show exactly the behaviour under test.</li>
  <li>No <code>sleep</code>: wait for events — a port accepting connections, a line in a log.</li>
  <li>The server is stopped by its own PID, also when tests fail.</li>
</ol>',
'Why database mocks miss real bugs, how to start a throwaway MariaDB for tests in a second, and how to keep such tests fast.',
'testing, MariaDB, GoogleTest, integration tests', 'Integration tests against a real MariaDB: a throwaway server, one database per suite, fast runs.', TRUE, 2);

-- 11. perf
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(21, 'profilirovanie-perf-i-fleym-grafy', '2024-10-08 13:10:00', 'Профилирование в Linux: perf и флейм-графы', '/images/covers/tools.svg',
'<p>Интуиция о том, где программа тратит время, ошибается чаще, чем хотелось бы. Прежде чем оптимизировать, нужно измерить. В Linux для этого есть <code>perf</code> — профилировщик, которому не нужна пересборка программы.</p>
<h2>Первый замер</h2>
<pre><code>perf stat -e task-clock,cycles,instructions,cache-misses ./server</code></pre>
<p><code>perf stat</code> показывает общую картину: сколько процессорного времени ушло, сколько инструкций выполнено за такт, много ли промахов кеша. Низкое число инструкций за такт — повод искать ожидание памяти, а не лишние вычисления.</p>
<h2>Где именно</h2>
<pre><code>perf record -g --call-graph dwarf -p "$(pidof server)" -- sleep 30
perf report --no-children</code></pre>
<p>Ключ <code>-g</code> записывает стеки вызовов, и отчёт показывает не только горячую функцию, но и путь к ней. Для читаемых стеков соберите программу с <code>-fno-omit-frame-pointer</code> или используйте <code>--call-graph dwarf</code>.</p>
<h2>Флейм-граф</h2>
<p>Флейм-граф превращает тысячи стеков в одну картинку: ширина прямоугольника — доля времени, высота — глубина вызова. Широкие «плато» наверху — это и есть то, что стоит оптимизировать.</p>
<ul>
  <li>Ищите широкие блоки, а не высокие: глубина стека сама по себе ничего не стоит.</li>
  <li>Сравнивайте графы до и после изменения на одинаковой нагрузке.</li>
  <li>Неожиданные функции — аллокатор, блокировки, форматирование строк — встречаются наверху чаще, чем кажется.</li>
</ul>
<h2>Подготовка окружения</h2>
<ol>
  <li>Разрешите сбор событий обычному пользователю: <code>sysctl kernel.perf_event_paranoid=1</code>.</li>
  <li>Собирайте профилируемую версию с оптимизацией и отладочной информацией: <code>-O2 -g</code>.</li>
  <li>Давайте нагрузку, похожую на настоящую: профиль пустого сервера показывает только цикл ожидания.</li>
</ol>',
'Как найти, куда уходит время программы: perf stat для общей картины, perf record со стеками вызовов и флейм-графы для поиска горячих мест.',
'perf, профилирование, Linux, производительность', 'Профилирование в Linux с perf: stat, record, report и чтение флейм-графов.', TRUE, 1),
(22, 'profiling-with-perf-and-flame-graphs', '2024-10-09 13:10:00', 'Profiling on Linux: perf and flame graphs', '/images/covers/tools.svg',
'<p>Intuition about where a program spends its time is wrong more often than we would like. Measure before you optimise. On Linux the tool for that is <code>perf</code>, a profiler that needs no rebuild of the program.</p>
<h2>A first measurement</h2>
<pre><code>perf stat -e task-clock,cycles,instructions,cache-misses ./server</code></pre>
<p><code>perf stat</code> gives the big picture: how much CPU time went by, how many instructions ran per cycle, whether there are many cache misses. A low instructions-per-cycle figure is a hint to look for memory stalls rather than extra computation.</p>
<h2>Where exactly</h2>
<pre><code>perf record -g --call-graph dwarf -p "$(pidof server)" -- sleep 30
perf report --no-children</code></pre>
<p>The <code>-g</code> switch records call stacks, so the report shows not only the hot function but also the path to it. For readable stacks, build with <code>-fno-omit-frame-pointer</code> or use <code>--call-graph dwarf</code>.</p>
<h2>The flame graph</h2>
<p>A flame graph turns thousands of stacks into one picture: the width of a box is its share of time, the height is call depth. Wide plateaus at the top are what deserves optimising.</p>
<ul>
  <li>Look for wide boxes, not tall ones: stack depth by itself costs nothing.</li>
  <li>Compare graphs before and after a change under the same load.</li>
  <li>Unexpected functions — the allocator, locks, string formatting — turn up at the top more often than you think.</li>
</ul>
<h2>Preparing the environment</h2>
<ol>
  <li>Let an ordinary user collect events: <code>sysctl kernel.perf_event_paranoid=1</code>.</li>
  <li>Build the profiled version optimised and with debug information: <code>-O2 -g</code>.</li>
  <li>Apply a realistic load: the profile of an idle server shows only its wait loop.</li>
</ol>',
'Finding where a program’s time goes: perf stat for the big picture, perf record with call stacks, and flame graphs to spot the hot paths.',
'perf, profiling, Linux, performance', 'Profiling on Linux with perf: stat, record, report and reading flame graphs.', TRUE, 2);

-- 12. Keep-alive and pools
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(23, 'http-keep-alive-i-puly-soedineniy', '2024-12-03 09:30:00', 'HTTP keep-alive и пулы соединений', '/images/covers/web.svg',
'<p>Установка TCP-соединения стоит как минимум одного круга «туда и обратно» по сети, а с TLS — ещё одного-двух. Если открывать новое соединение на каждый запрос, большая часть времени уходит на рукопожатия. Повторное использование соединений — самая дешёвая оптимизация в сетевом коде.</p>
<h2>Keep-alive в HTTP/1.1</h2>
<p>В HTTP/1.1 соединение по умолчанию остаётся открытым после ответа. Клиент может отправить следующий запрос сразу, а сервер закроет соединение, только если получил <code>Connection: close</code> или соединение простаивает слишком долго.</p>
<pre><code>GET /articles HTTP/1.1
Host: example.com

HTTP/1.1 200 OK
Content-Length: 5120
Keep-Alive: timeout=5</code></pre>
<h2>Что должен ограничивать сервер</h2>
<ul>
  <li>время на чтение заголовков запроса — иначе медленный клиент держит соединение сколько угодно;</li>
  <li>время простоя между запросами;</li>
  <li>размер заголовков и тела запроса;</li>
  <li>общее число соединений — с понятным ответом, когда лимит достигнут.</li>
</ul>
<h2>Пул соединений с базой</h2>
<p>То же самое относится к базе данных: подключение с авторизацией занимает миллисекунды, запрос по индексу — десятки микросекунд. Пул держит готовые соединения и раздаёт их запросам.</p>
<h3>Настройки, которые важны</h3>
<ol>
  <li><strong>Максимум открытых соединений</strong> защищает базу от перегрузки; запросы сверх лимита ждут в очереди.</li>
  <li><strong>Максимум простаивающих</strong> — сколько соединений держать про запас между всплесками нагрузки.</li>
  <li><strong>Время жизни соединения</strong> — чтобы не упираться в тайм-ауты сервера и балансировщиков.</li>
  <li><strong>Срок ожидания в очереди</strong> — запрос, который не получил соединение вовремя, лучше завершить ошибкой 503, чем держать бесконечно.</li>
</ol>
<p>И последнее: соединение, которое умерло вместе с перезапущенным сервером базы, пул должен выбросить, а не выдать следующему запросу.</p>',
'Почему повторное использование соединений — самая дешёвая оптимизация, как работает keep-alive в HTTP/1.1 и какие ограничения нужны пулу соединений с базой.',
'HTTP, keep-alive, пул соединений, производительность', 'Keep-alive в HTTP/1.1 и пулы соединений с базой данных: лимиты, тайм-ауты и очереди.', TRUE, 1),
(24, 'http-keep-alive-and-connection-pools', '2024-12-04 09:30:00', 'HTTP keep-alive and connection pools', '/images/covers/web.svg',
'<p>Setting up a TCP connection costs at least one network round trip, and TLS adds one or two more. Open a new connection per request and most of the time goes into handshakes. Reusing connections is the cheapest optimisation in networking code.</p>
<h2>Keep-alive in HTTP/1.1</h2>
<p>In HTTP/1.1 a connection stays open after the response by default. The client may send its next request at once; the server closes the connection only after <code>Connection: close</code> or when it has been idle for too long.</p>
<pre><code>GET /articles HTTP/1.1
Host: example.com

HTTP/1.1 200 OK
Content-Length: 5120
Keep-Alive: timeout=5</code></pre>
<h2>What a server must limit</h2>
<ul>
  <li>the time to read the request head, or a slow client holds the connection as long as it likes;</li>
  <li>the idle time between requests;</li>
  <li>the size of the request head and body;</li>
  <li>the total number of connections, with a clear answer when the limit is reached.</li>
</ul>
<h2>A database connection pool</h2>
<p>The same goes for the database: connecting and authenticating takes milliseconds, an indexed query tens of microseconds. A pool keeps ready connections and hands them out to requests.</p>
<h3>The settings that matter</h3>
<ol>
  <li><strong>Maximum open connections</strong> protects the database from overload; requests beyond it wait in a queue.</li>
  <li><strong>Maximum idle connections</strong>: how many to keep in reserve between bursts of load.</li>
  <li><strong>Connection lifetime</strong>, so as not to run into the timeouts of the server and of load balancers.</li>
  <li><strong>A deadline in the queue</strong>: a request that did not get a connection in time is better failed with 503 than held forever.</li>
</ol>
<p>One last thing: a connection that died with a restarted database server must be thrown away by the pool, not handed to the next request.</p>',
'Why reusing connections is the cheapest optimisation, how keep-alive works in HTTP/1.1, and which limits a database connection pool needs.',
'HTTP, keep-alive, connection pool, performance', 'Keep-alive in HTTP/1.1 and database connection pools: limits, timeouts and queues.', TRUE, 2);

-- A draft, not yet published in either language.
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(25, 'rust-glazami-razrabotchika-cpp', '2025-01-14 10:00:00', 'Rust глазами разработчика C++: первые впечатления', '/images/covers/cpp.svg',
'<p><em>Черновик.</em> Заметки после первого месяца с Rust: что оказалось знакомым, а что пришлось переучивать.</p>
<h2>Знакомое</h2>
<ul>
  <li>RAII и перемещение — здесь это поведение по умолчанию;</li>
  <li><code>Result&lt;T, E&gt;</code> — почти <code>std::expected</code>, но с оператором <code>?</code>.</li>
</ul>
<h2>Непривычное</h2>
<p>Проверка заимствований отвергает код, который в C++ «работал бы»: и почти каждый раз оказывается права.</p>
<pre><code>fn first_word(s: &amp;str) -&gt; &amp;str {
    s.split('' '').next().unwrap_or("")
}</code></pre>',
NULL, NULL, NULL, FALSE, 1),
(26, 'rust-through-cpp-eyes', '2025-01-15 10:00:00', 'Rust through the eyes of a C++ developer: first impressions', '/images/covers/cpp.svg',
'<p><em>Draft.</em> Notes after a first month with Rust: what felt familiar and what had to be relearned.</p>
<h2>Familiar</h2>
<ul>
  <li>RAII and moves — here they are the default behaviour;</li>
  <li><code>Result&lt;T, E&gt;</code> — nearly <code>std::expected</code>, but with the <code>?</code> operator.</li>
</ul>
<h2>Unfamiliar</h2>
<p>The borrow checker rejects code that “would have worked” in C++, and is right almost every time.</p>
<pre><code>fn first_word(s: &amp;str) -&gt; &amp;str {
    s.split('' '').next().unwrap_or("")
}</code></pre>',
NULL, NULL, NULL, FALSE, 2);

-- Written in Markdown: the source is kept beside the article, whose text is the HTML made
-- from it (as the editor saves it).
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(27, 'kak-pisat-stati-v-markdown', '2023-01-24 09:00:00', 'Как писать статьи в Markdown', '/images/covers/blog.svg',
'<p>Статьи этого блога можно писать не только в HTML, но и в <strong>Markdown</strong>: редактор хранит исходный текст, а читатель получает готовую страницу.</p>
<h2 id="chto-umeet-razmetka">Что умеет разметка</h2>
<table>
<thead>
<tr>
<th>Запись</th>
<th>Что получится</th>
</tr>
</thead>
<tbody>
<tr>
<td><code>**жирный**</code></td>
<td><strong>жирный</strong></td>
</tr>
<tr>
<td><code>~~зачёркнутый~~</code></td>
<td><del>зачёркнутый</del></td>
</tr>
<tr>
<td><code>[ссылка](https://commonmark.org)</code></td>
<td><a href="https://commonmark.org">ссылка</a></td>
</tr>
</tbody>
</table>
<p>Адреса вроде <a href="http://www.commonmark.org">www.commonmark.org</a> становятся ссылками сами.</p>
<h2 id="kod-s-ukazaniem-yazyka">Код с указанием языка</h2>
<pre><code class="language-cpp">#include &lt;print&gt;

int main() {
  std::println(&quot;Привет, Markdown!&quot;);
}
</code></pre>
<h2 id="spisok-del">Список дел</h2>
<ul>
<li><input type="checkbox" checked="" disabled="" /> написать черновик</li>
<li><input type="checkbox" checked="" disabled="" /> посмотреть предпросмотр</li>
<li><input type="checkbox" disabled="" /> опубликовать</li>
</ul>
<blockquote>
<p>У каждого заголовка есть свой якорь: на раздел можно сослаться.</p>
</blockquote>',
'Таблицы, код, списки дел и якоря заголовков: всё, что умеет редактор статей в Markdown.', 'Markdown, CommonMark, редактор', 'Как писать статьи блога в Markdown', TRUE, 1);
INSERT INTO article_source (article_id, format, source) VALUES
(27, 'markdown', 'Статьи этого блога можно писать не только в HTML, но и в **Markdown**: редактор хранит исходный текст, а читатель получает готовую страницу.

## Что умеет разметка

| Запись | Что получится |
|---|---|
| `**жирный**` | **жирный** |
| `~~зачёркнутый~~` | ~~зачёркнутый~~ |
| `[ссылка](https://commonmark.org)` | [ссылка](https://commonmark.org) |

Адреса вроде www.commonmark.org становятся ссылками сами.

## Код с указанием языка

```cpp
#include <print>

int main() {
  std::println("Привет, Markdown!");
}
```

## Список дел

- [x] написать черновик
- [x] посмотреть предпросмотр
- [ ] опубликовать

> У каждого заголовка есть свой якорь: на раздел можно сослаться.');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active, language) VALUES
(28, 'writing-articles-in-markdown', '2023-01-24 09:00:00', 'Writing articles in Markdown', '/images/covers/blog.svg',
'<p>Articles on this blog can be written in <strong>Markdown</strong> as well as HTML: the editor keeps the source, and readers get the finished page.</p>
<h2 id="what-the-markup-does">What the markup does</h2>
<table>
<thead>
<tr>
<th>You type</th>
<th>You get</th>
</tr>
</thead>
<tbody>
<tr>
<td><code>**bold**</code></td>
<td><strong>bold</strong></td>
</tr>
<tr>
<td><code>~~struck~~</code></td>
<td><del>struck</del></td>
</tr>
<tr>
<td><code>[link](https://commonmark.org)</code></td>
<td><a href="https://commonmark.org">link</a></td>
</tr>
</tbody>
</table>
<p>Addresses like <a href="http://www.commonmark.org">www.commonmark.org</a> become links by themselves.</p>
<h2 id="code-with-its-language">Code with its language</h2>
<pre><code class="language-cpp">#include &lt;print&gt;

int main() {
  std::println(&quot;Hello, Markdown!&quot;);
}
</code></pre>
<h2 id="a-task-list">A task list</h2>
<ul>
<li><input type="checkbox" checked="" disabled="" /> write a draft</li>
<li><input type="checkbox" checked="" disabled="" /> look at the preview</li>
<li><input type="checkbox" disabled="" /> publish</li>
</ul>
<blockquote>
<p>Every heading has an anchor of its own, so a section can be linked.</p>
</blockquote>',
'Tables, code, task lists and heading anchors: what the article editor does with Markdown.', 'Markdown, CommonMark, editor', 'How to write the blogs articles in Markdown', TRUE, 2);
INSERT INTO article_source (article_id, format, source) VALUES
(28, 'markdown', 'Articles on this blog can be written in **Markdown** as well as HTML: the editor keeps the source, and readers get the finished page.

## What the markup does

| You type | You get |
|---|---|
| `**bold**` | **bold** |
| `~~struck~~` | ~~struck~~ |
| `[link](https://commonmark.org)` | [link](https://commonmark.org) |

Addresses like www.commonmark.org become links by themselves.

## Code with its language

```cpp
#include <print>

int main() {
  std::println("Hello, Markdown!");
}
```

## A task list

- [x] write a draft
- [x] look at the preview
- [ ] publish

> Every heading has an anchor of its own, so a section can be linked.');

-- Links: tags are shared by both languages, so each topic carries the same tags twice.
INSERT INTO article_tag (article_id, tag_id) VALUES
  (1, 1), (1, 2), (2, 1), (2, 2),
  (3, 7), (3, 1), (4, 7), (4, 1),
  (5, 4), (6, 4),
  (7, 2), (7, 3), (8, 2), (8, 3),
  (9, 6), (9, 5), (10, 6), (10, 5),
  (11, 1), (12, 1),
  (13, 1), (14, 1),
  (15, 2), (15, 3), (16, 2), (16, 3),
  (17, 1), (17, 8), (18, 1), (18, 8),
  (19, 9), (19, 3), (20, 9), (20, 3),
  (21, 11), (21, 5), (22, 11), (22, 5),
  (23, 10), (24, 10),
  (25, 12), (25, 1), (26, 12), (26, 1);
