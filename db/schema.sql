-- The tables of the blog and the rows every site needs (its two languages), loaded once into a
-- fresh database (the server never creates or alters tables). Texts are utf8mb4 compared by
-- utf8mb4_general_ci, the collation the server's connections use. Date-times hold UTC: the
-- connections run at time zone +00:00.
--
-- Keys, and the lookups they serve:
--   language  PRIMARY (id); UNIQUE (url): a language code names one language.
--   article   PRIMARY (id): GetByID, Update, Delete.
--             UNIQUE (language, url): GetByURL reads "language = ? AND url = ?"; an address is
--               unique within its language, so two concurrent admin saves that both passed
--               the form's duplicate check cannot both land.
--             KEY (language, is_active, publish_time): the public lists, "is_active = ? AND
--               language = ? ORDER BY publish_time DESC", read the index in order without a
--               sort; the same prefix answers the active-articles subquery of the used tags.
--             No index for the admin list (every row, newest first): it reads the whole table.
--   tag       PRIMARY (id): the used-tags query groups by it, and GetByID, Update, Delete.
--             UNIQUE (url): GetByURL; one address, one tag (as for articles).
--   article_tag PRIMARY (article_id, tag_id): an article's tags, DeleteByArticleID and the
--               pair delete all start with article_id; a link exists once.
--             KEY (tag_id, article_id): IsUsed counts by tag_id, and the tag page joins on it.
--   user      UNIQUE (username): sign-in looks the account up by name.
--   article_source PRIMARY (article_id): the editor reads and writes one article's source.
--
-- Foreign keys: an article names an existing language (a language in use cannot be
-- removed); a link names an existing article and tag and goes with either of them, so no
-- link outlives what it joins.

CREATE TABLE language (
  id         TINYINT UNSIGNED NOT NULL AUTO_INCREMENT,
  url        VARCHAR(16)      NOT NULL,
  title      VARCHAR(64)      NOT NULL,
  is_default BOOLEAN          NOT NULL DEFAULT FALSE,
  PRIMARY KEY (id),
  UNIQUE KEY language_url (url)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE article (
  id            BIGINT UNSIGNED  NOT NULL AUTO_INCREMENT,
  url           VARCHAR(255)     NOT NULL,
  publish_time  DATETIME         NOT NULL,
  title         VARCHAR(255)     NOT NULL,
  image         VARCHAR(255)     NOT NULL,
  text          LONGTEXT         NOT NULL,
  preview_text  MEDIUMTEXT       NULL,
  meta_keywords VARCHAR(255)     NULL,
  meta_desc     VARCHAR(255)     NULL,
  is_active     BOOLEAN          NOT NULL DEFAULT FALSE,
  language      TINYINT UNSIGNED NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY article_language_url (language, url),
  KEY article_language_active_time (language, is_active, publish_time),
  CONSTRAINT article_language_fk FOREIGN KEY (language) REFERENCES language (id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE tag (
  id  BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  tag VARCHAR(255)    NOT NULL,
  url VARCHAR(255)    NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY tag_url (url)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE article_tag (
  article_id BIGINT UNSIGNED NOT NULL,
  tag_id     BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (article_id, tag_id),
  KEY article_tag_tag (tag_id, article_id),
  CONSTRAINT article_tag_article_fk FOREIGN KEY (article_id) REFERENCES article (id)
    ON DELETE CASCADE,
  CONSTRAINT article_tag_tag_fk FOREIGN KEY (tag_id) REFERENCES tag (id)
    ON DELETE CASCADE
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- The source of an article written in another format than HTML (Markdown); the article's
-- `text` holds the HTML made from it, which is all the public pages read. An article written
-- in HTML has no row here. The row goes with its article.
CREATE TABLE article_source (
  article_id BIGINT UNSIGNED NOT NULL,
  format     VARCHAR(16)     NOT NULL,
  source     MEDIUMTEXT      NOT NULL,
  PRIMARY KEY (article_id),
  CONSTRAINT article_source_article_fk FOREIGN KEY (article_id) REFERENCES article (id)
    ON DELETE CASCADE
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE user (
  id         BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  username   VARCHAR(255)    NOT NULL,
  password   VARCHAR(255)    NOT NULL,
  created_at DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY user_username (username)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- The languages the site is served in; the server reads them at start, and the editor offers
-- them. Russian is the default (paths without a prefix), English is under /en. db/demo.sql
-- adds its tags and articles on top of these rows.
SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;
INSERT INTO language (id, url, title, is_default) VALUES
  (1, 'ru', 'Русский', TRUE),
  (2, 'en', 'English', FALSE);

-- -----------------------------------------------------------------------------------------
-- Several servers on one database (added after the five tables; on a database made before
-- it, load this block alone: CREATE TABLE IF NOT EXISTS leaves the rest as it is).
--
-- change_log: what an admin change made stale, and which sign-ins ended, for every server
-- that shares the database. A change writes its row in its own transaction; each server
-- reads the rows after those it has seen (by id) a few times a second, applies them to its
-- cache and its ended sessions, and deletes rows that have expired.
--   PRIMARY (id): the followers' read, "id > ? ORDER BY id".
--   KEY (expires_at): the pruning, "expires_at < ? ORDER BY expires_at".
--   Where a server that starts begins to read: down the primary key to the first row older
--   than the five minutes each read goes back over.
--   kind: "cache" (body: a JSON list of cache keys to remove), "signout" (body: the token's
--   SHA-256, its user and its "exp") or "password" (body: the user and the earliest "exp" a
--   token may carry from then on). A cache change expires after minutes, a sign-in's when
--   its tokens do.
CREATE TABLE IF NOT EXISTS change_log (
  id         BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  created_at DATETIME(6)     NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  expires_at DATETIME(6)     NOT NULL,
  kind       VARCHAR(16)     NOT NULL,
  body       MEDIUMTEXT      NOT NULL,
  PRIMARY KEY (id),
  KEY change_log_expires (expires_at)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- -----------------------------------------------------------------------------------------
-- Added after the change log; on a database made before it, load this block alone.
--
-- The media library: one row per uploaded image. Its files lie in MEDIA_PATH, named by the
-- hash: HASH-WIDTH.FORMAT and HASH-WIDTH.webp for each width the library made (480, 960 and
-- 1600 where narrower than the image, and the image's own width). Nothing links an article to
-- a row: an article uses an image when its cover or its text names one of these files.
--   media     PRIMARY (id): the library's pages. UNIQUE (hash): an upload of the same bytes
--               finds its row, and the public pages look their images up by hash.
--             KEY (created_at): the library lists the newest first.
CREATE TABLE IF NOT EXISTS media (
  id         BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  hash       CHAR(32)        NOT NULL,
  name       VARCHAR(255)    NOT NULL,
  format     VARCHAR(8)      NOT NULL,
  width      INT UNSIGNED    NOT NULL,
  height     INT UNSIGNED    NOT NULL,
  bytes      BIGINT UNSIGNED NOT NULL,
  created_at DATETIME(6)     NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY media_hash (hash),
  KEY media_created (created_at)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
