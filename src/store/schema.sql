-- The local store's schema: one sequence, twenty-one tables, the reference rows
-- of the lookup tables and the functions through which the host reads and
-- writes. Every statement is safe to run again: tables and indexes are made
-- only when absent, reference rows are put back to the shipped values, and
-- the functions are replaced.

CREATE SEQUENCE IF NOT EXISTS evaluation_engine_id_seq;

CREATE TABLE IF NOT EXISTS cube_action (
    id smallint NOT NULL,
    name character varying(32) NOT NULL,
    display_name character varying(64) NOT NULL,
    description text,
    CONSTRAINT cube_action_pkey PRIMARY KEY (id),
    CONSTRAINT cube_action_name_key UNIQUE (name)
);

CREATE TABLE IF NOT EXISTS evaluation_engine_family (
    id smallint NOT NULL,
    name character varying(32) NOT NULL,
    display_name character varying(64) NOT NULL,
    command_queue text,
    event_topic text,
    CONSTRAINT evaluation_engine_family_pkey PRIMARY KEY (id),
    CONSTRAINT evaluation_engine_family_name_key UNIQUE (name)
);

CREATE TABLE IF NOT EXISTS evaluation_analysis_kind (
    id smallint NOT NULL,
    name character varying(32) NOT NULL,
    display_name character varying(64) NOT NULL,
    description text,
    CONSTRAINT evaluation_analysis_kind_pkey PRIMARY KEY (id),
    CONSTRAINT evaluation_analysis_kind_name_key UNIQUE (name)
);

CREATE TABLE IF NOT EXISTS evaluation_engine (
    id smallint NOT NULL DEFAULT nextval('evaluation_engine_id_seq'),
    family_id smallint NOT NULL,
    analysis_kind_id smallint NOT NULL,
    ply_depth smallint,
    rollout_trials integer,
    rollout_truncation smallint,
    rollout_variance_reduction boolean,
    display_name character varying(64) NOT NULL,
    description text,
    command_queue text,
    event_topic text,
    cube_eval_engine_id smallint,
    CONSTRAINT evaluation_engine_pkey PRIMARY KEY (id),
    CONSTRAINT ck_evaluation_engine_kind_columns CHECK (
        CASE analysis_kind_id
            WHEN 1 THEN ply_depth IS NOT NULL AND rollout_trials IS NULL AND rollout_truncation IS NULL
                        AND rollout_variance_reduction IS NULL
            WHEN 2 THEN ply_depth IS NULL AND rollout_trials IS NULL AND rollout_truncation IS NULL
                        AND rollout_variance_reduction IS NULL
            WHEN 3 THEN ply_depth IS NULL AND rollout_trials IS NULL AND rollout_truncation IS NULL
                        AND rollout_variance_reduction IS NULL
            WHEN 4 THEN ply_depth IS NULL AND rollout_trials IS NOT NULL AND rollout_truncation IS NOT NULL
                        AND rollout_variance_reduction IS NOT NULL
            ELSE false
        END),
    CONSTRAINT evaluation_engine_analysis_kind_id_fkey FOREIGN KEY (analysis_kind_id)
        REFERENCES evaluation_analysis_kind (id),
    CONSTRAINT evaluation_engine_cube_eval_engine_id_fkey FOREIGN KEY (cube_eval_engine_id)
        REFERENCES evaluation_engine (id),
    CONSTRAINT evaluation_engine_family_id_fkey FOREIGN KEY (family_id)
        REFERENCES evaluation_engine_family (id)
);
CREATE UNIQUE INDEX IF NOT EXISTS uq_evaluation_engine_taxonomy ON evaluation_engine (
    family_id, analysis_kind_id, COALESCE(ply_depth, -1), COALESCE(rollout_trials, -1),
    COALESCE(rollout_truncation, -1), COALESCE(rollout_variance_reduction, false));

CREATE TABLE IF NOT EXISTS tutor_decision (
    id smallint NOT NULL,
    name character varying(32) NOT NULL,
    display_name character varying(64) NOT NULL,
    CONSTRAINT tutor_decision_pkey PRIMARY KEY (id),
    CONSTRAINT tutor_decision_name_key UNIQUE (name)
);

CREATE TABLE IF NOT EXISTS player (
    id uuid NOT NULL,
    event_id uuid,
    name character varying(200) NOT NULL,
    user_account_id uuid,
    created_utc timestamp with time zone NOT NULL,
    engine_id smallint,
    CONSTRAINT player_pkey PRIMARY KEY (id),
    CONSTRAINT ck_player_engine_or_user CHECK (engine_id IS NULL OR user_account_id IS NULL),
    CONSTRAINT fk_player_engine FOREIGN KEY (engine_id) REFERENCES evaluation_engine (id)
);
CREATE INDEX IF NOT EXISTS ix_player_engine ON player (engine_id) WHERE engine_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS ix_player_event ON player (event_id);
CREATE INDEX IF NOT EXISTS ix_player_user_account ON player (user_account_id);
CREATE UNIQUE INDEX IF NOT EXISTS uq_player_event_name ON player (event_id, name);

CREATE TABLE IF NOT EXISTS match (
    id uuid NOT NULL,
    started_at timestamp with time zone,
    length smallint,
    ruleset character varying(32),
    crawford boolean NOT NULL DEFAULT true,
    jacoby boolean NOT NULL DEFAULT false,
    bottom_player_id uuid,
    top_player_id uuid,
    venue character varying(128),
    event character varying(128),
    round character varying(64),
    event_date character varying(32),
    annotator character varying(128),
    player_bottom character varying(100),
    player_top character varying(100),
    created_utc timestamp with time zone NOT NULL DEFAULT now(),
    position_count integer NOT NULL DEFAULT 0,
    last_update_utc timestamp with time zone,
    tournament_id uuid,
    overlay_design_id uuid,
    source character varying(32),
    imported_by_user_id uuid,
    last_gnubg_position_id character varying(14),
    last_gnubg_match_id character varying(12),
    imported_filename character varying(260),
    clock_minutes_per_point integer,
    clock_delay_seconds integer,
    clock_delay_mode integer,
    player_bottom_country character varying(8),
    player_top_country character varying(8),
    ended_utc timestamp with time zone,
    CONSTRAINT match_pkey PRIMARY KEY (id)
);
CREATE INDEX IF NOT EXISTS ix_match_overlay_design_id ON match (overlay_design_id);
CREATE INDEX IF NOT EXISTS ix_match_tournament_id ON match (tournament_id);

CREATE TABLE IF NOT EXISTS match_player (
    match_id uuid NOT NULL,
    player_id uuid NOT NULL,
    sort_order integer NOT NULL DEFAULT 0,
    CONSTRAINT pk_match_player PRIMARY KEY (match_id, player_id),
    CONSTRAINT fk_match_player_match FOREIGN KEY (match_id) REFERENCES match (id),
    CONSTRAINT fk_match_player_player FOREIGN KEY (player_id) REFERENCES player (id)
);
CREATE INDEX IF NOT EXISTS ix_match_player_player ON match_player (player_id);

CREATE TABLE IF NOT EXISTS match_dice_transcript (
    match_id uuid NOT NULL,
    scheme character varying(64) NOT NULL,
    commitment_hash character varying(32) NOT NULL,
    roll_hmac character varying(32) NOT NULL,
    dice_per_roll smallint NOT NULL,
    CONSTRAINT match_dice_transcript_pkey PRIMARY KEY (match_id),
    CONSTRAINT match_dice_transcript_dice_per_roll CHECK (dice_per_roll > 0),
    CONSTRAINT match_dice_transcript_match_fkey FOREIGN KEY (match_id) REFERENCES match (id)
);

CREATE TABLE IF NOT EXISTS match_dice_roll (
    match_id uuid NOT NULL,
    nonce integer NOT NULL,
    seat_one_commitment character varying(64),
    seat_two_commitment character varying(64),
    seat_one_entropy character varying(64),
    seat_two_entropy character varying(64),
    dice smallint[],
    CONSTRAINT match_dice_roll_pkey PRIMARY KEY (match_id, nonce),
    CONSTRAINT match_dice_roll_complete CHECK (
        (seat_one_entropy IS NOT NULL AND seat_two_entropy IS NOT NULL AND dice IS NOT NULL)
        OR (dice IS NULL AND (seat_one_entropy IS NULL OR seat_two_entropy IS NULL))),
    CONSTRAINT match_dice_roll_nonce CHECK (nonce >= 0),
    CONSTRAINT match_dice_roll_transcript_fkey FOREIGN KEY (match_id) REFERENCES match_dice_transcript (match_id)
);

CREATE TABLE IF NOT EXISTS game (
    match_id uuid NOT NULL,
    game_id smallint NOT NULL,
    score_bottom_before smallint NOT NULL,
    score_top_before smallint NOT NULL,
    is_crawford boolean NOT NULL DEFAULT false,
    opening_die1 smallint,
    opening_die2 smallint,
    winner boolean,
    points_won smallint,
    was_resign boolean NOT NULL DEFAULT false,
    CONSTRAINT pk_game PRIMARY KEY (match_id, game_id),
    CONSTRAINT fk_game_match FOREIGN KEY (match_id) REFERENCES match (id)
);

CREATE TABLE IF NOT EXISTS turn (
    match_id uuid NOT NULL,
    game_id smallint NOT NULL,
    turn_no smallint NOT NULL,
    player boolean NOT NULL,
    cube_value_before smallint NOT NULL DEFAULT 1,
    cube_owner_before smallint NOT NULL DEFAULT 0,
    cube_value_after smallint,
    cube_owner_after smallint,
    die1 smallint,
    die2 smallint,
    dice_key integer,
    position_before bytea NOT NULL,
    position_after bytea,
    pips_bottom_before smallint,
    pips_top_before smallint,
    pips_bottom_after smallint,
    pips_top_after smallint,
    notation character varying(256),
    turn_started_at timestamp with time zone,
    turn_duration_ms integer,
    gnubg_position_id character varying(14) NOT NULL,
    gnubg_match_id character varying(12) NOT NULL,
    is_illegal boolean NOT NULL DEFAULT false,
    video_timestamp_ms integer,
    cube_action_id smallint NOT NULL,
    clock_event_id uuid,
    first_attempt_decision_id smallint,
    first_attempt_notation character varying(64),
    first_attempt_error_millipoints integer,
    CONSTRAINT pk_turn PRIMARY KEY (match_id, game_id, turn_no),
    CONSTRAINT fk_turn_cube_action FOREIGN KEY (cube_action_id) REFERENCES cube_action (id),
    CONSTRAINT fk_turn_first_attempt_decision FOREIGN KEY (first_attempt_decision_id) REFERENCES tutor_decision (id),
    CONSTRAINT fk_turn_game FOREIGN KEY (match_id, game_id) REFERENCES game (match_id, game_id)
);
CREATE INDEX IF NOT EXISTS ix_turn_clock_event ON turn (clock_event_id) WHERE clock_event_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS ix_turn_game ON turn (match_id, game_id);
CREATE INDEX IF NOT EXISTS ix_turn_player ON turn (player);

CREATE TABLE IF NOT EXISTS turn_move (
    match_id uuid NOT NULL,
    game_id smallint NOT NULL,
    turn_no smallint NOT NULL,
    move_no smallint NOT NULL,
    from_point smallint NOT NULL,
    to_point smallint NOT NULL,
    is_hit boolean NOT NULL DEFAULT false,
    is_bear_off boolean NOT NULL DEFAULT false,
    notation character varying(64),
    CONSTRAINT pk_turn_move PRIMARY KEY (match_id, game_id, turn_no, move_no),
    CONSTRAINT fk_turn_move_turn FOREIGN KEY (match_id, game_id, turn_no) REFERENCES turn (match_id, game_id, turn_no)
);
CREATE INDEX IF NOT EXISTS ix_turn_move_from ON turn_move (from_point);
CREATE INDEX IF NOT EXISTS ix_turn_move_to ON turn_move (to_point);

CREATE TABLE IF NOT EXISTS turn_eval (
    match_id uuid NOT NULL,
    game_id smallint NOT NULL,
    turn_no smallint NOT NULL,
    chequer_error_millipoints integer,
    cube_error_millipoints integer,
    engine_id smallint NOT NULL,
    luck_equity numeric(8,5),
    CONSTRAINT pk_turn_eval PRIMARY KEY (match_id, game_id, turn_no, engine_id),
    CONSTRAINT fk_turn_eval_engine FOREIGN KEY (engine_id) REFERENCES evaluation_engine (id),
    CONSTRAINT fk_turn_eval_turn FOREIGN KEY (match_id, game_id, turn_no) REFERENCES turn (match_id, game_id, turn_no)
);

-- A hash of the turns, moves and evaluations a game's last save was given,
-- as the host sent them: a save that gives the same hash again passes over
-- the game's rows. A save without hashes removes the match's.
CREATE TABLE IF NOT EXISTS game_sections_digest (
    match_id uuid NOT NULL,
    game_id smallint NOT NULL,
    digest text NOT NULL,
    CONSTRAINT pk_game_sections_digest PRIMARY KEY (match_id, game_id),
    CONSTRAINT fk_game_sections_digest_game FOREIGN KEY (match_id, game_id) REFERENCES game (match_id, game_id)
);

CREATE TABLE IF NOT EXISTS game_eval (
    match_id uuid NOT NULL,
    game_id smallint NOT NULL,
    engine_id smallint NOT NULL,
    is_top_player boolean NOT NULL,
    pr_chequer numeric(7,3),
    pr_cube numeric(7,3),
    pr_overall numeric(7,3),
    er_chequer numeric(7,3),
    er_cube numeric(7,3),
    luck_total numeric(8,5),
    unforced_error_count smallint,
    blunder_count smallint,
    very_bad_count smallint,
    evaluated_utc timestamp with time zone NOT NULL DEFAULT now(),
    CONSTRAINT pk_game_eval PRIMARY KEY (match_id, game_id, engine_id, is_top_player),
    CONSTRAINT fk_game_eval_engine FOREIGN KEY (engine_id) REFERENCES evaluation_engine (id),
    CONSTRAINT fk_game_eval_game FOREIGN KEY (match_id, game_id) REFERENCES game (match_id, game_id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS match_eval (
    match_id uuid NOT NULL,
    engine_id smallint NOT NULL,
    is_top_player boolean NOT NULL,
    pr_chequer numeric(7,3),
    pr_cube numeric(7,3),
    pr_overall numeric(7,3),
    er_chequer numeric(7,3),
    er_cube numeric(7,3),
    luck_total numeric(8,5),
    unforced_error_count smallint,
    blunder_count smallint,
    very_bad_count smallint,
    rating_at_analysis_time numeric(7,1),
    experience_at_analysis integer,
    evaluated_utc timestamp with time zone NOT NULL DEFAULT now(),
    CONSTRAINT pk_match_eval PRIMARY KEY (match_id, engine_id, is_top_player),
    CONSTRAINT fk_match_eval_engine FOREIGN KEY (engine_id) REFERENCES evaluation_engine (id),
    CONSTRAINT fk_match_eval_match FOREIGN KEY (match_id) REFERENCES match (id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS move_hint (
    gnubg_position_id bytea NOT NULL,
    gnubg_match_id character varying(12) NOT NULL,
    die1 smallint NOT NULL,
    die2 smallint NOT NULL,
    evaluation_engine_id smallint NOT NULL,
    rank smallint NOT NULL,
    move_notation character varying(64) NOT NULL,
    equity numeric(8,5) NOT NULL,
    error_vs_best numeric(8,5) NOT NULL,
    win_prob numeric(6,5) NOT NULL,
    win_gammon numeric(6,5) NOT NULL,
    win_backgammon numeric(6,5) NOT NULL,
    lose_gammon numeric(6,5) NOT NULL,
    lose_backgammon numeric(6,5) NOT NULL,
    evaluated_utc timestamp with time zone NOT NULL,
    plies smallint NOT NULL,
    CONSTRAINT pk_move_hint PRIMARY KEY (gnubg_position_id, gnubg_match_id, die1, die2, evaluation_engine_id, plies, rank),
    CONSTRAINT ck_move_hint_dice_canonical CHECK (die1 <= die2),
    CONSTRAINT ck_move_hint_dice_range CHECK (die1 BETWEEN 1 AND 6 AND die2 BETWEEN 1 AND 6),
    CONSTRAINT fk_move_hint_engine FOREIGN KEY (evaluation_engine_id) REFERENCES evaluation_engine (id)
);
CREATE INDEX IF NOT EXISTS ix_move_hint_position ON move_hint (gnubg_position_id);

CREATE TABLE IF NOT EXISTS cube_decision (
    gnubg_position_id bytea NOT NULL,
    gnubg_match_id character varying(12) NOT NULL,
    evaluation_engine_id smallint NOT NULL,
    take_equity numeric(8,5) NOT NULL,
    drop_equity numeric(8,5) NOT NULL,
    too_good_to_double boolean NOT NULL,
    cube_efficiency numeric(6,5),
    evaluated_utc timestamp with time zone NOT NULL,
    recommended_action_id smallint NOT NULL,
    no_double_equity numeric(8,5),
    double_drop_gain numeric(8,5),
    double_take_gain numeric(8,5),
    our_win_prob numeric(6,5),
    our_gammon_prob numeric(6,5),
    our_backgammon_prob numeric(6,5),
    opp_win_prob numeric(6,5),
    opp_gammon_prob numeric(6,5),
    opp_backgammon_prob numeric(6,5),
    plies smallint NOT NULL,
    CONSTRAINT pk_cube_decision PRIMARY KEY (gnubg_position_id, gnubg_match_id, evaluation_engine_id, plies),
    CONSTRAINT fk_cube_decision_engine FOREIGN KEY (evaluation_engine_id) REFERENCES evaluation_engine (id),
    CONSTRAINT fk_cube_decision_recommended_action FOREIGN KEY (recommended_action_id) REFERENCES cube_action (id)
);
CREATE INDEX IF NOT EXISTS ix_cube_decision_position ON cube_decision (gnubg_position_id);

CREATE TABLE IF NOT EXISTS position_evaluation (
    id uuid NOT NULL,
    gnubg_position_id bytea NOT NULL,
    gnubg_match_id character varying(12) NOT NULL,
    evaluation_engine_id smallint NOT NULL,
    equity numeric(8,5) NOT NULL,
    cubeful_equity numeric(8,5) NOT NULL,
    win_prob numeric(6,5) NOT NULL,
    win_gammon numeric(6,5) NOT NULL,
    win_backgammon numeric(6,5) NOT NULL,
    lose_gammon numeric(6,5) NOT NULL,
    lose_backgammon numeric(6,5) NOT NULL,
    evaluated_utc timestamp with time zone NOT NULL,
    plies smallint NOT NULL,
    CONSTRAINT position_evaluation_pkey PRIMARY KEY (id),
    CONSTRAINT uq_position_evaluation_identity UNIQUE (gnubg_position_id, gnubg_match_id, evaluation_engine_id, plies),
    CONSTRAINT fk_position_evaluation_engine FOREIGN KEY (evaluation_engine_id) REFERENCES evaluation_engine (id)
);
CREATE INDEX IF NOT EXISTS ix_position_evaluation_position ON position_evaluation (gnubg_position_id);

CREATE TABLE IF NOT EXISTS saved_position (
    id uuid NOT NULL,
    owner_user_id uuid NOT NULL,
    gnubg_position_id bytea NOT NULL,
    gnubg_match_id character varying(12) NOT NULL,
    name character varying(200) NOT NULL,
    notes text,
    created_utc timestamp with time zone NOT NULL DEFAULT now(),
    updated_utc timestamp with time zone NOT NULL DEFAULT now(),
    CONSTRAINT saved_position_pkey PRIMARY KEY (id)
);
CREATE INDEX IF NOT EXISTS ix_saved_position_owner_updated ON saved_position (owner_user_id, updated_utc DESC);
CREATE UNIQUE INDEX IF NOT EXISTS uq_saved_position_owner_pair
    ON saved_position (owner_user_id, gnubg_position_id, gnubg_match_id);

-- Reference rows ------------------------------------------------------------

INSERT INTO cube_action (id, name, display_name, description) VALUES
    (0, 'none', 'No cube action', 'Used for non-cube turns and for engine recommendations equivalent to no double.'),
    (1, 'double', 'Double', 'Player offers a double, or engine recommends offering.'),
    (2, 'take', 'Take', 'Player accepts the cube.'),
    (3, 'drop', 'Drop / Pass', 'Player declines the cube and forfeits the game at its current stake.'),
    (4, 'beaver', 'Beaver', 'After a take, immediately redouble while keeping ownership of the cube.'),
    (5, 'raccoon', 'Raccoon', 'After a beaver, immediately redouble again while keeping ownership.')
ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, display_name = EXCLUDED.display_name,
    description = EXCLUDED.description;

INSERT INTO evaluation_engine_family (id, name, display_name, command_queue, event_topic) VALUES
    (1, 'gnubg', 'GNU Backgammon', 'http://localhost:9324/queue/evaluation-commands', 'evaluation-events'),
    (2, 'xg', 'eXtreme Gammon', NULL, NULL),
    (3, 'bgvelm', 'Open Velm', 'http://localhost:9324/queue/evaluation-commands-velm', 'evaluation-events')
ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, display_name = EXCLUDED.display_name,
    command_queue = EXCLUDED.command_queue, event_topic = EXCLUDED.event_topic;

INSERT INTO evaluation_analysis_kind (id, name, display_name, description) VALUES
    (1, 'ply', 'N-ply lookahead', 'Static evaluator with N-ply lookahead. Engine row carries ply_depth.'),
    (2, 'roller', 'XG Roller', 'XG-specific evaluator class; no per-depth parameter.'),
    (3, 'roller_plus', 'XG Roller+', 'XG-specific evaluator class, stronger than Roller; no per-depth parameter.'),
    (4, 'rollout', 'Rollout', 'Monte-Carlo rollout. Engine row carries trials, truncation, variance reduction.')
ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, display_name = EXCLUDED.display_name,
    description = EXCLUDED.description;

INSERT INTO evaluation_engine (id, family_id, analysis_kind_id, ply_depth, rollout_trials, rollout_truncation,
                               rollout_variance_reduction, display_name, description, command_queue, event_topic) VALUES
    (1, 1, 1, 2, NULL, NULL, NULL, 'GNU Backgammon (2-ply)',
        'GNU Backgammon neural-net evaluator at 2-ply lookahead.',
        'http://localhost:9324/queue/evaluation-commands-fast', 'evaluation-events'),
    (2, 1, 1, 3, NULL, NULL, NULL, 'GNU Backgammon (3-ply)',
        'GNU Backgammon neural-net evaluator at 3-ply lookahead.', NULL, NULL),
    (3, 1, 1, 4, NULL, NULL, NULL, 'GNU Backgammon (4-ply)',
        'GNU Backgammon neural-net evaluator at 4-ply lookahead.', NULL, NULL),
    (4, 2, 1, 2, NULL, NULL, NULL, 'XG (2-ply)', 'eXtreme Gammon static evaluator at 2-ply lookahead.', NULL, NULL),
    (5, 2, 1, 3, NULL, NULL, NULL, 'XG (3-ply)', 'eXtreme Gammon static evaluator at 3-ply lookahead.', NULL, NULL),
    (6, 2, 1, 4, NULL, NULL, NULL, 'XG (4-ply)', 'eXtreme Gammon static evaluator at 4-ply lookahead.', NULL, NULL),
    (7, 2, 2, NULL, NULL, NULL, NULL, 'XG Roller', 'eXtreme Gammon Roller evaluator class.', NULL, NULL),
    (8, 2, 3, NULL, NULL, NULL, NULL, 'XG Roller+', 'eXtreme Gammon Roller+ evaluator class.', NULL, NULL),
    (30, 3, 1, 2, NULL, NULL, NULL, 'Open Velm (2-ply)',
        'Open Velm neural-net evaluator at 2-ply lookahead (XG ply convention).', NULL, NULL),
    (31, 3, 1, 3, NULL, NULL, NULL, 'Open Velm (3-ply)',
        'Open Velm neural-net evaluator at 3-ply lookahead (XG ply convention).', NULL, NULL),
    (32, 3, 2, NULL, NULL, NULL, NULL, 'Open Velm 2T',
        'Open Velm truncated rollout, level "truncated2" — XG Roller+ class.', NULL, NULL),
    (33, 3, 3, NULL, NULL, NULL, NULL, 'Open Velm 3T',
        'Open Velm truncated rollout, level "truncated3" — XG Roller++ class.', NULL, NULL)
ON CONFLICT (id) DO UPDATE SET family_id = EXCLUDED.family_id, analysis_kind_id = EXCLUDED.analysis_kind_id,
    ply_depth = EXCLUDED.ply_depth, rollout_trials = EXCLUDED.rollout_trials,
    rollout_truncation = EXCLUDED.rollout_truncation, rollout_variance_reduction = EXCLUDED.rollout_variance_reduction,
    display_name = EXCLUDED.display_name, description = EXCLUDED.description,
    command_queue = EXCLUDED.command_queue, event_topic = EXCLUDED.event_topic;

-- The shipped rows name a cube engine only in rows 2 and 30.
UPDATE evaluation_engine SET cube_eval_engine_id = NULL
    WHERE id IN (1, 3, 4, 5, 6, 7, 8, 31, 32, 33) AND cube_eval_engine_id IS NOT NULL;
UPDATE evaluation_engine SET cube_eval_engine_id = 3 WHERE id = 2;
UPDATE evaluation_engine SET cube_eval_engine_id = 31 WHERE id = 30;

SELECT setval('evaluation_engine_id_seq', GREATEST((SELECT COALESCE(MAX(id), 1) FROM evaluation_engine), 1));

INSERT INTO tutor_decision (id, name, display_name) VALUES
    (1, 'checkerPlay', 'Checker play'),
    (2, 'double', 'Double'),
    (3, 'take', 'Take')
ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, display_name = EXCLUDED.display_name;

-- Position keys ----------------------------------------------------------------
-- Tables keyed by position hold the 10 bytes a GNU Backgammon position id
-- encodes; the key is always derived here, never taken from a caller.

CREATE OR REPLACE FUNCTION gnubg_position_key(p_position_id text) RETURNS bytea
LANGUAGE sql IMMUTABLE AS $$
    SELECT substring(decode(translate(p_position_id, '-_', '+/') || '==', 'base64') FROM 1 FOR 10)
$$;

CREATE OR REPLACE FUNCTION gnubg_position_id(p_key bytea) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT rtrim(encode(p_key, 'base64'), '=')
$$;

-- Matches ------------------------------------------------------------------------

-- A save whose section names one key twice is refused as the upsert would
-- refuse it.
CREATE OR REPLACE FUNCTION match_save_refuse_repeated_key() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION USING ERRCODE = 'cardinality_violation',
        MESSAGE = 'ON CONFLICT DO UPDATE command cannot affect row a second time',
        HINT = 'Ensure that no rows proposed for insertion within the same command have duplicate constrained values.';
END
$$;

-- A reference a bulk write checked itself is refused as the constraint's own
-- check refuses it: p_violation holds the constraint, its columns, the row's
-- values in them and the table they name.
CREATE OR REPLACE FUNCTION match_save_refuse_missing_reference(p_table text, p_violation text[]) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION USING ERRCODE = 'foreign_key_violation',
        MESSAGE = format('insert or update on table "%s" violates foreign key constraint "%s"', p_table,
                         p_violation[1]),
        DETAIL = format('Key (%s)=(%s) is not present in table "%s".', p_violation[2], p_violation[3],
                        p_violation[4]),
        CONSTRAINT = p_violation[1], TABLE = p_table, SCHEMA = current_schema();
END
$$;

-- A match is saved as its short sections (jsonb, each a key of p_head) and its
-- three long ones (turns, moves and evaluations), each either as json text,
-- which the server only checks, where jsonb builds a tree first, or as columns:
-- a two-dimensional text array, one row of it per field in the order the
-- statement below that reads the section names them, one element per record,
-- NULL for a field the record lacks. Columns cost the server an array's parse
-- where json costs an object's for every record; each field goes through its
-- type's input as json_to_recordset would take it, so both give the same rows
-- and the same refusals. The host sends the sections apart, so the server
-- never splits the whole document. With every long section as columns the
-- host may add, per game id as the columns write it, a hash of that game's
-- records: a game whose hash is the one stored is passed over in those
-- sections, its rows kept as they are. Games whose hash the host found stored
-- (match_game_digests) it may leave out of the columns, naming them in
-- p_left_out; should one of them no longer hash as stored, the save is refused
-- before it writes anything. A first save may leave its moves and
-- evaluations out and name p_copy_follows: it copies them into their tables
-- after this call, in the same transaction, with the checks of their
-- references off. The host copies only moves and evaluations whose game and
-- turn are written as those of a turn it sends, so each names a turn this
-- call writes; the engines they name (p_copied_engines) are checked here,
-- before anything is written.
CREATE OR REPLACE FUNCTION match_save_sections(p_head jsonb, p_turns json, p_moves json, p_turn_evals json,
                                               p_turn_columns text[], p_move_columns text[], p_eval_columns text[],
                                               p_digest_games text[], p_digests text[], p_left_out text[],
                                               p_copy_follows boolean DEFAULT false, p_copied_engines text[] DEFAULT NULL)
    RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_match jsonb := COALESCE(p_head->'match', '{}'::jsonb);
    v_seats jsonb := COALESCE(p_head->'seats', '[]'::jsonb);
    v_games jsonb := COALESCE(p_head->'games', '[]'::jsonb);
    v_turns json := COALESCE(p_turns, '[]'::json);
    v_moves json := COALESCE(p_moves, '[]'::json);
    v_turn_evals json := COALESCE(p_turn_evals, '[]'::json);
    v_game_evals jsonb := COALESCE(p_head->'gameEvals', '[]'::jsonb);
    v_match_evals jsonb := COALESCE(p_head->'matchEvals', '[]'::jsonb);
    v_hints jsonb := COALESCE(p_head->'moveHints', '[]'::jsonb);
    v_cubes jsonb := COALESCE(p_head->'cubeDecisions', '[]'::jsonb);
    v_evals jsonb := COALESCE(p_head->'positionEvaluations', '[]'::jsonb);
    -- A loaded match without a dice record carries null here: that is no record.
    v_dice jsonb := NULLIF(p_head->'diceTranscript', 'null'::jsonb);
    v_rolls jsonb := COALESCE(p_head->'diceRolls', '[]'::jsonb);
    v_id uuid;
    v_created timestamptz;
    v_seat jsonb;
    v_name text;
    v_engine smallint;
    v_sort integer;
    v_player uuid;
    v_named uuid[] := '{}';
    v_turn_keys bigint[];
    v_game_keys smallint[];
    v_repeated boolean;
    v_same text[] := '{}';
    v_same_ids smallint[] := '{}';
    -- A match that holds no turns yet gets its long sections in bulk: every
    -- record is new, and the references of all of them are checked in one
    -- join per statement instead of one look-up per row and reference, which
    -- cost most of such a save. Only where the checks are on to begin with.
    v_role text := current_setting('session_replication_role');
    v_bulk boolean;
    v_missing text[];
BEGIN
    IF jsonb_typeof(v_match) <> 'object' THEN
        v_match := '{}'::jsonb;
    END IF;
    v_id := (v_match->>'id')::uuid;
    IF v_id IS NULL THEN
        RAISE EXCEPTION 'match_save: the document has no match id';
    END IF;
    v_created := COALESCE((v_match->>'created_utc')::timestamptz, now());
    IF p_digests IS NOT NULL THEN
        SELECT COALESCE(array_agg(x.game_id), '{}'), COALESCE(array_agg(s.game_id), '{}') INTO v_same, v_same_ids
        FROM unnest(p_digest_games, p_digests) AS x(game_id, digest)
        JOIN game_sections_digest s ON s.match_id = v_id AND s.game_id::text = x.game_id AND s.digest = x.digest;
    END IF;
    IF EXISTS (SELECT 1 FROM unnest(p_left_out) AS l(game_id) WHERE (l.game_id = ANY (v_same)) IS NOT TRUE) THEN
        RAISE EXCEPTION 'match_save: a game left out of the save changed after its hash was read';
    END IF;
    -- Rows copied in after the call are all new rows only where the match
    -- holds no turn and no game is passed over.
    IF p_copy_follows AND (v_role = 'replica' OR cardinality(v_same) > 0 OR p_left_out IS NOT NULL
                           OR EXISTS (SELECT 1 FROM turn WHERE match_id = v_id)) THEN
        RAISE EXCEPTION 'match_save: the moves and evaluations of a match holding turns cannot follow by copy';
    END IF;
    IF p_copy_follows AND EXISTS (SELECT 1 FROM unnest(p_copied_engines) AS c(engine_id)
                                  LEFT JOIN evaluation_engine ee ON ee.id = c.engine_id::smallint
                                  WHERE ee.id IS NULL) THEN
        RAISE EXCEPTION 'match_save: a copied evaluation names an engine that is not stored';
    END IF;

    -- One row per key in each section. The writes skip rows that are already
    -- stored as they are, so a repeated key is refused whether or not the
    -- store holds it yet: the short sections here, the long ones in the
    -- statement that writes them, which reads each once (any refusal undoes
    -- the whole save).
    IF EXISTS (SELECT 1 FROM jsonb_to_recordset(v_games) AS x(game_id smallint) GROUP BY x.game_id HAVING count(*) > 1)
       OR EXISTS (SELECT 1 FROM jsonb_to_recordset(v_game_evals)
                                AS x(game_id smallint, engine_id smallint, is_top_player boolean)
                  GROUP BY x.game_id, x.engine_id, x.is_top_player HAVING count(*) > 1)
       OR EXISTS (SELECT 1 FROM jsonb_to_recordset(v_match_evals) AS x(engine_id smallint, is_top_player boolean)
                  GROUP BY x.engine_id, x.is_top_player HAVING count(*) > 1) THEN
        PERFORM match_save_refuse_repeated_key();
    END IF;

    -- The event details are free text from a .mat header or the details a
    -- transcription was given: cut to their columns, never refused.
    INSERT INTO match AS m (id, length, player_bottom, player_top, crawford, jacoby, source, created_utc, started_at,
                            last_update_utc, position_count, ended_utc, player_bottom_country, player_top_country,
                            event, venue, round, event_date, annotator)
    VALUES (v_id, NULLIF((v_match->>'length')::smallint, 0), v_match->>'player_bottom', v_match->>'player_top',
            COALESCE((v_match->>'crawford')::boolean, true), COALESCE((v_match->>'jacoby')::boolean, false),
            v_match->>'source', v_created, COALESCE((v_match->>'started_at')::timestamptz, now()), now(), 0,
            (v_match->>'ended_utc')::timestamptz, v_match->>'player_bottom_country', v_match->>'player_top_country',
            left(v_match->>'event', 128), left(v_match->>'venue', 128), left(v_match->>'round', 64),
            left(v_match->>'event_date', 32), left(v_match->>'annotator', 128))
    ON CONFLICT (id) DO UPDATE SET
        length = EXCLUDED.length,
        player_bottom = EXCLUDED.player_bottom,
        player_top = EXCLUDED.player_top,
        event = EXCLUDED.event,
        venue = EXCLUDED.venue,
        round = EXCLUDED.round,
        event_date = EXCLUDED.event_date,
        annotator = EXCLUDED.annotator,
        crawford = EXCLUDED.crawford,
        jacoby = EXCLUDED.jacoby,
        ended_utc = EXCLUDED.ended_utc,
        source = COALESCE(m.source, EXCLUDED.source),
        last_update_utc = EXCLUDED.last_update_utc,
        player_bottom_country = COALESCE(EXCLUDED.player_bottom_country, m.player_bottom_country),
        player_top_country = COALESCE(EXCLUDED.player_top_country, m.player_top_country);

    -- Seats: a player is found by exact name among players of no event, or made.
    FOR v_seat IN SELECT s.value FROM jsonb_array_elements(v_seats) WITH ORDINALITY AS s(value, n) ORDER BY s.n LOOP
        v_name := v_seat->>'name';
        CONTINUE WHEN v_name IS NULL OR v_name = '';
        v_engine := (v_seat->>'engine_id')::smallint;
        v_sort := COALESCE((v_seat->>'sort_order')::integer, 0);
        v_player := NULL;
        SELECT p.id INTO v_player FROM player p WHERE p.event_id IS NULL AND p.name = v_name ORDER BY p.created_utc, p.id
            LIMIT 1;
        IF v_player IS NULL THEN
            INSERT INTO player (id, event_id, name, user_account_id, created_utc, engine_id)
            VALUES (gen_random_uuid(), NULL, v_name, NULL, v_created, v_engine)
            RETURNING id INTO v_player;
        ELSIF v_engine IS NOT NULL THEN
            UPDATE player SET engine_id = v_engine WHERE id = v_player;
        END IF;
        INSERT INTO match_player (match_id, player_id, sort_order) VALUES (v_id, v_player, v_sort)
        ON CONFLICT (match_id, player_id) DO UPDATE SET sort_order = EXCLUDED.sort_order;
        IF v_sort = 0 THEN
            UPDATE match SET bottom_player_id = v_player WHERE id = v_id;
        ELSE
            UPDATE match SET top_player_id = v_player WHERE id = v_id;
        END IF;
        v_named := v_named || v_player;
    END LOOP;
    DELETE FROM match_player WHERE match_id = v_id AND NOT (player_id = ANY (v_named));

    INSERT INTO game AS cur (match_id, game_id, score_bottom_before, score_top_before, is_crawford, opening_die1, opening_die2,
                      winner, points_won, was_resign)
    SELECT v_id, (g->>'game_id')::smallint, COALESCE((g->>'score_bottom_before')::smallint, 0),
           COALESCE((g->>'score_top_before')::smallint, 0), COALESCE((g->>'is_crawford')::boolean, false),
           (g->>'opening_die1')::smallint, (g->>'opening_die2')::smallint, (g->>'winner')::boolean,
           (g->>'points_won')::smallint, COALESCE((g->>'was_resign')::boolean, false)
    FROM jsonb_array_elements(v_games) AS g
    ON CONFLICT (match_id, game_id) DO UPDATE SET
        score_bottom_before = EXCLUDED.score_bottom_before, score_top_before = EXCLUDED.score_top_before,
        is_crawford = EXCLUDED.is_crawford, opening_die1 = EXCLUDED.opening_die1, opening_die2 = EXCLUDED.opening_die2,
        winner = EXCLUDED.winner, points_won = EXCLUDED.points_won, was_resign = EXCLUDED.was_resign
    WHERE (cur.*) IS DISTINCT FROM (EXCLUDED.*);

    v_bulk := v_role <> 'replica' AND NOT EXISTS (SELECT 1 FROM turn WHERE match_id = v_id);
    IF v_bulk THEN
        PERFORM set_config('session_replication_role', 'replica', true);
    END IF;

    -- The turns, read once: written, their keys kept for the removals at the
    -- end, and a repeated key found.
    WITH t AS MATERIALIZED (
        SELECT * FROM json_to_recordset(v_turns)
                      AS t(game_id smallint, turn_no smallint, player boolean, cube_value_before smallint,
                           cube_owner_before smallint, cube_value_after smallint, cube_owner_after smallint,
                           die1 smallint, die2 smallint, dice_key integer, gnubg_position_id text,
                           gnubg_position_id_after text, pips_bottom_before smallint, pips_top_before smallint,
                           pips_bottom_after smallint, pips_top_after smallint, notation text,
                           turn_started_at timestamptz, turn_duration_ms integer, gnubg_match_id text,
                           is_illegal boolean, video_timestamp_ms integer, cube_action_id smallint,
                           first_attempt_decision_id smallint, first_attempt_notation text,
                           first_attempt_error_millipoints integer)
        UNION ALL
        SELECT c.game_id::smallint, c.turn_no::smallint, c.player::boolean, c.cube_value_before::smallint,
               c.cube_owner_before::smallint, c.cube_value_after::smallint, c.cube_owner_after::smallint,
               c.die1::smallint, c.die2::smallint, c.dice_key::integer, c.gnubg_position_id,
               c.gnubg_position_id_after, c.pips_bottom_before::smallint, c.pips_top_before::smallint,
               c.pips_bottom_after::smallint, c.pips_top_after::smallint, c.notation,
               c.turn_started_at::timestamptz, c.turn_duration_ms::integer, c.gnubg_match_id,
               c.is_illegal::boolean, c.video_timestamp_ms::integer, c.cube_action_id::smallint,
               c.first_attempt_decision_id::smallint, c.first_attempt_notation,
               c.first_attempt_error_millipoints::integer
        FROM unnest(p_turn_columns[1:1], p_turn_columns[2:2], p_turn_columns[3:3], p_turn_columns[4:4],
                    p_turn_columns[5:5], p_turn_columns[6:6], p_turn_columns[7:7], p_turn_columns[8:8],
                    p_turn_columns[9:9], p_turn_columns[10:10], p_turn_columns[11:11], p_turn_columns[12:12],
                    p_turn_columns[13:13], p_turn_columns[14:14], p_turn_columns[15:15], p_turn_columns[16:16],
                    p_turn_columns[17:17], p_turn_columns[18:18], p_turn_columns[19:19], p_turn_columns[20:20],
                    p_turn_columns[21:21], p_turn_columns[22:22], p_turn_columns[23:23], p_turn_columns[24:24],
                    p_turn_columns[25:25], p_turn_columns[26:26])
             AS c(game_id, turn_no, player, cube_value_before, cube_owner_before, cube_value_after,
                  cube_owner_after, die1, die2, dice_key, gnubg_position_id, gnubg_position_id_after,
                  pips_bottom_before, pips_top_before, pips_bottom_after, pips_top_after, notation,
                  turn_started_at, turn_duration_ms, gnubg_match_id, is_illegal, video_timestamp_ms,
                  cube_action_id, first_attempt_decision_id, first_attempt_notation,
                  first_attempt_error_millipoints)
        WHERE (c.game_id = ANY (v_same)) IS NOT TRUE),
    repeated AS (SELECT EXISTS (SELECT 1 FROM t GROUP BY t.game_id, t.turn_no HAVING count(*) > 1) AS yes),
    r AS NOT MATERIALIZED (
        SELECT v_id AS match_id, t.game_id, t.turn_no, COALESCE(t.player, false) AS player,
               COALESCE(t.cube_value_before, 1) AS cube_value_before,
               COALESCE(t.cube_owner_before, 0) AS cube_owner_before, t.cube_value_after, t.cube_owner_after, t.die1,
               t.die2, t.dice_key, gnubg_position_key(t.gnubg_position_id) AS position_before,
               gnubg_position_key(t.gnubg_position_id_after) AS position_after, t.pips_bottom_before,
               t.pips_top_before, t.pips_bottom_after, t.pips_top_after, t.notation, t.turn_started_at,
               t.turn_duration_ms, t.gnubg_position_id, t.gnubg_match_id, COALESCE(t.is_illegal, false) AS is_illegal,
               t.video_timestamp_ms, COALESCE(t.cube_action_id, 0) AS cube_action_id, t.first_attempt_decision_id,
               t.first_attempt_notation, t.first_attempt_error_millipoints
        FROM t),
    -- In bulk, with no key repeated, every turn is a new row.
    bulk AS (
    INSERT INTO turn (match_id, game_id, turn_no, player, cube_value_before, cube_owner_before, cube_value_after,
                      cube_owner_after, die1, die2, dice_key, position_before, position_after, pips_bottom_before,
                      pips_top_before, pips_bottom_after, pips_top_after, notation, turn_started_at, turn_duration_ms,
                      gnubg_position_id, gnubg_match_id, is_illegal, video_timestamp_ms, cube_action_id,
                      first_attempt_decision_id, first_attempt_notation, first_attempt_error_millipoints)
    SELECT * FROM r WHERE v_bulk AND NOT (SELECT yes FROM repeated)),
    written AS (
    INSERT INTO turn AS cur (match_id, game_id, turn_no, player, cube_value_before, cube_owner_before, cube_value_after,
                      cube_owner_after, die1, die2, dice_key, position_before, position_after, pips_bottom_before,
                      pips_top_before, pips_bottom_after, pips_top_after, notation, turn_started_at, turn_duration_ms,
                      gnubg_position_id, gnubg_match_id, is_illegal, video_timestamp_ms, cube_action_id,
                      first_attempt_decision_id, first_attempt_notation, first_attempt_error_millipoints)
    SELECT * FROM r
    -- A turn stored as it is drops out here, in one join against the match's
    -- turns; the upsert would look each one up and lock it to compare.
    WHERE (NOT v_bulk OR (SELECT yes FROM repeated))
      AND NOT EXISTS (
        SELECT 1 FROM turn s
        WHERE s.match_id = v_id AND s.game_id = r.game_id AND s.turn_no = r.turn_no
          AND (s.player, s.cube_value_before, s.cube_owner_before, s.cube_value_after, s.cube_owner_after, s.die1,
               s.die2, s.dice_key, s.gnubg_position_id, s.position_after, s.pips_bottom_before, s.pips_top_before,
               s.pips_bottom_after, s.pips_top_after, s.notation, s.turn_started_at, s.turn_duration_ms,
               s.gnubg_match_id, s.is_illegal, s.video_timestamp_ms, s.cube_action_id, s.first_attempt_decision_id,
               s.first_attempt_notation, s.first_attempt_error_millipoints, s.position_before)
              IS NOT DISTINCT FROM
              (r.player, r.cube_value_before, r.cube_owner_before, r.cube_value_after, r.cube_owner_after, r.die1,
               r.die2, r.dice_key, r.gnubg_position_id, r.position_after, r.pips_bottom_before, r.pips_top_before,
               r.pips_bottom_after, r.pips_top_after, r.notation, r.turn_started_at, r.turn_duration_ms,
               r.gnubg_match_id, r.is_illegal, r.video_timestamp_ms, r.cube_action_id, r.first_attempt_decision_id,
               r.first_attempt_notation, r.first_attempt_error_millipoints, r.position_before))
    ON CONFLICT (match_id, game_id, turn_no) DO UPDATE SET
        player = EXCLUDED.player, cube_value_before = EXCLUDED.cube_value_before,
        cube_owner_before = EXCLUDED.cube_owner_before, cube_value_after = EXCLUDED.cube_value_after,
        cube_owner_after = EXCLUDED.cube_owner_after, die1 = EXCLUDED.die1, die2 = EXCLUDED.die2,
        dice_key = EXCLUDED.dice_key, position_before = EXCLUDED.position_before,
        position_after = EXCLUDED.position_after, pips_bottom_before = EXCLUDED.pips_bottom_before,
        pips_top_before = EXCLUDED.pips_top_before, pips_bottom_after = EXCLUDED.pips_bottom_after,
        pips_top_after = EXCLUDED.pips_top_after, notation = EXCLUDED.notation,
        turn_started_at = EXCLUDED.turn_started_at, turn_duration_ms = EXCLUDED.turn_duration_ms,
        gnubg_position_id = EXCLUDED.gnubg_position_id, gnubg_match_id = EXCLUDED.gnubg_match_id,
        is_illegal = EXCLUDED.is_illegal, video_timestamp_ms = EXCLUDED.video_timestamp_ms,
        cube_action_id = EXCLUDED.cube_action_id, first_attempt_decision_id = EXCLUDED.first_attempt_decision_id,
        first_attempt_notation = EXCLUDED.first_attempt_notation,
        first_attempt_error_millipoints = EXCLUDED.first_attempt_error_millipoints
    WHERE (cur.*) IS DISTINCT FROM (EXCLUDED.*))
    SELECT ARRAY(SELECT t.game_id::bigint * 65536 + t.turn_no FROM t),
           (SELECT yes FROM repeated),
           -- In bulk: the first turn, in the order written, whose reference
           -- is missing, by its first such reference in the table's order.
           (SELECT CASE WHEN ca.id IS NULL
                        THEN ARRAY['fk_turn_cube_action', 'cube_action_id', x.cube_action_id::text, 'cube_action']
                        WHEN x.first_attempt_decision_id IS NOT NULL AND td.id IS NULL
                        THEN ARRAY['fk_turn_first_attempt_decision', 'first_attempt_decision_id',
                                   x.first_attempt_decision_id::text, 'tutor_decision']
                        ELSE ARRAY['fk_turn_game', 'match_id, game_id', v_id || ', ' || x.game_id, 'game']
                   END
            FROM (SELECT row_number() OVER () AS n, COALESCE(t.cube_action_id, 0) AS cube_action_id,
                         t.first_attempt_decision_id, t.game_id
                  FROM t WHERE v_bulk) AS x
            LEFT JOIN cube_action ca ON ca.id = x.cube_action_id
            LEFT JOIN tutor_decision td ON td.id = x.first_attempt_decision_id
            LEFT JOIN game g ON g.match_id = v_id AND g.game_id = x.game_id
            WHERE ca.id IS NULL OR (x.first_attempt_decision_id IS NOT NULL AND td.id IS NULL)
               OR (x.game_id IS NOT NULL AND g.game_id IS NULL)
            ORDER BY x.n LIMIT 1)
    INTO v_turn_keys, v_repeated, v_missing;
    IF v_missing IS NOT NULL THEN
        PERFORM match_save_refuse_missing_reference('turn', v_missing);
    END IF;
    IF v_repeated THEN
        PERFORM match_save_refuse_repeated_key();
    END IF;

    -- The stored moves become the document's: moves it lacks go, the rest are
    -- written, and a move that is already stored as it is stays untouched.
    WITH mv AS MATERIALIZED (
        SELECT * FROM json_to_recordset(v_moves)
                      AS mv(game_id smallint, turn_no smallint, move_no smallint, from_point smallint,
                            to_point smallint, is_hit boolean, is_bear_off boolean, notation text)
        UNION ALL
        SELECT c.game_id::smallint, c.turn_no::smallint, c.move_no::smallint, c.from_point::smallint,
               c.to_point::smallint, c.is_hit::boolean, c.is_bear_off::boolean, c.notation
        FROM unnest(p_move_columns[1:1], p_move_columns[2:2], p_move_columns[3:3], p_move_columns[4:4],
                    p_move_columns[5:5], p_move_columns[6:6], p_move_columns[7:7], p_move_columns[8:8])
             AS c(game_id, turn_no, move_no, from_point, to_point, is_hit, is_bear_off, notation)
        WHERE (c.game_id = ANY (v_same)) IS NOT TRUE),
    gone AS (
        DELETE FROM turn_move AS tm
        WHERE tm.match_id = v_id AND tm.game_id <> ALL (v_same_ids)
          AND NOT EXISTS (SELECT 1 FROM mv WHERE mv.game_id = tm.game_id AND mv.turn_no = tm.turn_no
                                             AND mv.move_no = tm.move_no)),
    repeated AS (SELECT EXISTS (SELECT 1 FROM mv GROUP BY mv.game_id, mv.turn_no, mv.move_no HAVING count(*) > 1)
                        AS yes),
    r AS NOT MATERIALIZED (
        SELECT v_id AS match_id, mv.game_id, mv.turn_no, mv.move_no, mv.from_point, mv.to_point,
               COALESCE(mv.is_hit, false) AS is_hit, COALESCE(mv.is_bear_off, false) AS is_bear_off, mv.notation
        FROM mv),
    -- In bulk, with no key repeated, every move is a new row.
    bulk AS (
        INSERT INTO turn_move (match_id, game_id, turn_no, move_no, from_point, to_point, is_hit, is_bear_off, notation)
        SELECT * FROM r WHERE v_bulk AND NOT (SELECT yes FROM repeated)),
    written AS (
        INSERT INTO turn_move AS cur (match_id, game_id, turn_no, move_no, from_point, to_point, is_hit, is_bear_off,
                                      notation)
        SELECT * FROM r
        WHERE (NOT v_bulk OR (SELECT yes FROM repeated))
          AND NOT EXISTS (SELECT 1 FROM turn_move s
                          WHERE s.match_id = v_id AND s.game_id = r.game_id AND s.turn_no = r.turn_no
                            AND s.move_no = r.move_no
                            AND (s.from_point, s.to_point, s.is_hit, s.is_bear_off, s.notation)
                                IS NOT DISTINCT FROM (r.from_point, r.to_point, r.is_hit, r.is_bear_off, r.notation))
        ON CONFLICT (match_id, game_id, turn_no, move_no) DO UPDATE SET
            from_point = EXCLUDED.from_point, to_point = EXCLUDED.to_point, is_hit = EXCLUDED.is_hit,
            is_bear_off = EXCLUDED.is_bear_off, notation = EXCLUDED.notation)
    SELECT (SELECT yes FROM repeated),
           (SELECT ARRAY['fk_turn_move_turn', 'match_id, game_id, turn_no', v_id || ', ' || x.game_id || ', ' || x.turn_no,
                         'turn']
            FROM (SELECT row_number() OVER () AS n, mv.game_id, mv.turn_no FROM mv WHERE v_bulk) AS x
            LEFT JOIN turn tu ON tu.match_id = v_id AND tu.game_id = x.game_id AND tu.turn_no = x.turn_no
            WHERE x.game_id IS NOT NULL AND x.turn_no IS NOT NULL AND tu.turn_no IS NULL
            ORDER BY x.n LIMIT 1)
    INTO v_repeated, v_missing;
    IF v_missing IS NOT NULL THEN
        PERFORM match_save_refuse_missing_reference('turn_move', v_missing);
    END IF;
    IF v_repeated THEN
        PERFORM match_save_refuse_repeated_key();
    END IF;

    -- Rows stored as they are drop out in one join against the match's rows,
    -- before the upsert would look each one up by its key.
    WITH e AS MATERIALIZED (
        SELECT * FROM json_to_recordset(v_turn_evals)
                      AS e(game_id smallint, turn_no smallint, chequer_error_millipoints integer,
                           cube_error_millipoints integer, engine_id smallint, luck_equity numeric)
        UNION ALL
        SELECT c.game_id::smallint, c.turn_no::smallint, c.chequer_error_millipoints::integer,
               c.cube_error_millipoints::integer, c.engine_id::smallint, c.luck_equity::numeric
        FROM unnest(p_eval_columns[1:1], p_eval_columns[2:2], p_eval_columns[3:3], p_eval_columns[4:4],
                    p_eval_columns[5:5], p_eval_columns[6:6])
             AS c(game_id, turn_no, chequer_error_millipoints, cube_error_millipoints, engine_id, luck_equity)
        WHERE (c.game_id = ANY (v_same)) IS NOT TRUE),
    repeated AS (SELECT EXISTS (SELECT 1 FROM e GROUP BY e.game_id, e.turn_no, e.engine_id HAVING count(*) > 1) AS yes),
    -- In bulk, with no key repeated, every record is a new row.
    bulk AS (
        INSERT INTO turn_eval (match_id, game_id, turn_no, chequer_error_millipoints, cube_error_millipoints, engine_id,
                               luck_equity)
        SELECT v_id, e.* FROM e WHERE v_bulk AND NOT (SELECT yes FROM repeated)),
    written AS (
        INSERT INTO turn_eval AS cur (match_id, game_id, turn_no, chequer_error_millipoints, cube_error_millipoints,
                                      engine_id, luck_equity)
        SELECT v_id, e.* FROM e
        WHERE (NOT v_bulk OR (SELECT yes FROM repeated))
          AND NOT EXISTS (SELECT 1 FROM turn_eval s
                          WHERE s.match_id = v_id AND s.game_id = e.game_id AND s.turn_no = e.turn_no
                            AND s.engine_id = e.engine_id
                            AND (s.chequer_error_millipoints, s.cube_error_millipoints, s.luck_equity)
                                IS NOT DISTINCT FROM (e.chequer_error_millipoints, e.cube_error_millipoints,
                                                      e.luck_equity))
        ON CONFLICT (match_id, game_id, turn_no, engine_id) DO UPDATE SET
            chequer_error_millipoints = EXCLUDED.chequer_error_millipoints,
            cube_error_millipoints = EXCLUDED.cube_error_millipoints, luck_equity = EXCLUDED.luck_equity)
    SELECT (SELECT yes FROM repeated),
           (SELECT CASE WHEN ee.id IS NULL
                        THEN ARRAY['fk_turn_eval_engine', 'engine_id', x.engine_id::text, 'evaluation_engine']
                        ELSE ARRAY['fk_turn_eval_turn', 'match_id, game_id, turn_no',
                                   v_id || ', ' || x.game_id || ', ' || x.turn_no, 'turn']
                   END
            FROM (SELECT row_number() OVER () AS n, e.engine_id, e.game_id, e.turn_no FROM e WHERE v_bulk) AS x
            LEFT JOIN evaluation_engine ee ON ee.id = x.engine_id
            LEFT JOIN turn tu ON tu.match_id = v_id AND tu.game_id = x.game_id AND tu.turn_no = x.turn_no
            WHERE (x.engine_id IS NOT NULL AND ee.id IS NULL)
               OR (x.game_id IS NOT NULL AND x.turn_no IS NOT NULL AND tu.turn_no IS NULL)
            ORDER BY x.n LIMIT 1)
    INTO v_repeated, v_missing;
    IF v_missing IS NOT NULL THEN
        PERFORM match_save_refuse_missing_reference('turn_eval', v_missing);
    END IF;
    IF v_bulk THEN
        PERFORM set_config('session_replication_role', v_role, true);
    END IF;
    IF v_repeated THEN
        PERFORM match_save_refuse_repeated_key();
    END IF;

    INSERT INTO game_eval AS cur (match_id, game_id, engine_id, is_top_player, pr_chequer, pr_cube, pr_overall, er_chequer,
                           er_cube, luck_total, unforced_error_count, blunder_count, very_bad_count, evaluated_utc)
    SELECT v_id, (e->>'game_id')::smallint, (e->>'engine_id')::smallint, (e->>'is_top_player')::boolean,
           (e->>'pr_chequer')::numeric, (e->>'pr_cube')::numeric, (e->>'pr_overall')::numeric,
           (e->>'er_chequer')::numeric, (e->>'er_cube')::numeric, (e->>'luck_total')::numeric,
           (e->>'unforced_error_count')::smallint, (e->>'blunder_count')::smallint, (e->>'very_bad_count')::smallint,
           COALESCE((e->>'evaluated_utc')::timestamptz, now())
    FROM jsonb_array_elements(v_game_evals) AS e
    ON CONFLICT (match_id, game_id, engine_id, is_top_player) DO UPDATE SET
        pr_chequer = EXCLUDED.pr_chequer, pr_cube = EXCLUDED.pr_cube, pr_overall = EXCLUDED.pr_overall,
        er_chequer = EXCLUDED.er_chequer, er_cube = EXCLUDED.er_cube, luck_total = EXCLUDED.luck_total,
        unforced_error_count = EXCLUDED.unforced_error_count, blunder_count = EXCLUDED.blunder_count,
        very_bad_count = EXCLUDED.very_bad_count, evaluated_utc = EXCLUDED.evaluated_utc
    WHERE (cur.*) IS DISTINCT FROM (EXCLUDED.*);

    INSERT INTO match_eval AS cur (match_id, engine_id, is_top_player, pr_chequer, pr_cube, pr_overall, er_chequer, er_cube,
                            luck_total, unforced_error_count, blunder_count, very_bad_count, rating_at_analysis_time,
                            experience_at_analysis, evaluated_utc)
    SELECT v_id, (e->>'engine_id')::smallint, (e->>'is_top_player')::boolean, (e->>'pr_chequer')::numeric,
           (e->>'pr_cube')::numeric, (e->>'pr_overall')::numeric, (e->>'er_chequer')::numeric,
           (e->>'er_cube')::numeric, (e->>'luck_total')::numeric, (e->>'unforced_error_count')::smallint,
           (e->>'blunder_count')::smallint, (e->>'very_bad_count')::smallint,
           (e->>'rating_at_analysis_time')::numeric, (e->>'experience_at_analysis')::integer,
           COALESCE((e->>'evaluated_utc')::timestamptz, now())
    FROM jsonb_array_elements(v_match_evals) AS e
    ON CONFLICT (match_id, engine_id, is_top_player) DO UPDATE SET
        pr_chequer = EXCLUDED.pr_chequer, pr_cube = EXCLUDED.pr_cube, pr_overall = EXCLUDED.pr_overall,
        er_chequer = EXCLUDED.er_chequer, er_cube = EXCLUDED.er_cube, luck_total = EXCLUDED.luck_total,
        unforced_error_count = EXCLUDED.unforced_error_count, blunder_count = EXCLUDED.blunder_count,
        very_bad_count = EXCLUDED.very_bad_count, rating_at_analysis_time = EXCLUDED.rating_at_analysis_time,
        experience_at_analysis = EXCLUDED.experience_at_analysis, evaluated_utc = EXCLUDED.evaluated_utc
    WHERE (cur.*) IS DISTINCT FROM (EXCLUDED.*);

    -- Move hints: each ranked list the document names replaces the stored one.
    -- A list stored as it is, rank by rank, stays untouched, so a save that
    -- changes no list removes and writes none; values compare as the columns
    -- keep them.
    WITH d AS MATERIALIZED (
        SELECT DISTINCT ON (k, mid, d1, d2, eng, pl, rk) k, mid, d1, d2, eng, pl, rk, x->>'move_notation' AS notation,
               (x->>'equity')::numeric(8,5) AS equity, (x->>'error_vs_best')::numeric(8,5) AS error_vs_best,
               (x->>'win_prob')::numeric(6,5) AS win_prob, (x->>'win_gammon')::numeric(6,5) AS win_gammon,
               (x->>'win_backgammon')::numeric(6,5) AS win_backgammon,
               (x->>'lose_gammon')::numeric(6,5) AS lose_gammon,
               (x->>'lose_backgammon')::numeric(6,5) AS lose_backgammon, at
        FROM (SELECT x, gnubg_position_key(x->>'gnubg_position_id') AS k, x->>'gnubg_match_id' AS mid,
                     (x->>'die1')::smallint AS d1, (x->>'die2')::smallint AS d2,
                     (x->>'evaluation_engine_id')::smallint AS eng, (x->>'plies')::smallint AS pl,
                     (x->>'rank')::smallint AS rk, COALESCE((x->>'evaluated_utc')::timestamptz, now()) AS at
              FROM jsonb_array_elements(v_hints) AS x) AS s
        ORDER BY k, mid, d1, d2, eng, pl, rk, at DESC),
    changed AS (
        SELECT d.k, d.mid, d.d1, d.d2, d.eng, d.pl FROM d
        WHERE NOT EXISTS (SELECT 1 FROM move_hint h
                          WHERE h.gnubg_position_id = d.k AND h.gnubg_match_id = d.mid AND h.die1 = d.d1
                            AND h.die2 = d.d2 AND h.evaluation_engine_id = d.eng AND h.plies = d.pl AND h.rank = d.rk
                            AND (h.move_notation, h.equity, h.error_vs_best, h.win_prob, h.win_gammon,
                                 h.win_backgammon, h.lose_gammon, h.lose_backgammon, h.evaluated_utc)
                                IS NOT DISTINCT FROM (d.notation, d.equity, d.error_vs_best, d.win_prob, d.win_gammon,
                                                      d.win_backgammon, d.lose_gammon, d.lose_backgammon, d.at))
        UNION
        SELECT h.gnubg_position_id, h.gnubg_match_id, h.die1, h.die2, h.evaluation_engine_id, h.plies
        FROM move_hint h
        JOIN (SELECT DISTINCT d.k, d.mid, d.d1, d.d2, d.eng, d.pl FROM d) AS l
          ON h.gnubg_position_id = l.k AND h.gnubg_match_id = l.mid AND h.die1 = l.d1 AND h.die2 = l.d2
         AND h.evaluation_engine_id = l.eng AND h.plies = l.pl
        WHERE NOT EXISTS (SELECT 1 FROM d
                          WHERE d.k = h.gnubg_position_id AND d.mid = h.gnubg_match_id AND d.d1 = h.die1
                            AND d.d2 = h.die2 AND d.eng = h.evaluation_engine_id AND d.pl = h.plies
                            AND d.rk = h.rank))
    DELETE FROM move_hint AS h
    USING changed AS c
    WHERE h.gnubg_position_id = c.k AND h.gnubg_match_id = c.mid AND h.die1 = c.d1 AND h.die2 = c.d2
      AND h.evaluation_engine_id = c.eng AND h.plies = c.pl;
    -- What is left of a named list is stored as it is; the rest are written.
    INSERT INTO move_hint (gnubg_position_id, gnubg_match_id, die1, die2, evaluation_engine_id, rank, move_notation,
                           equity, error_vs_best, win_prob, win_gammon, win_backgammon, lose_gammon, lose_backgammon,
                           evaluated_utc, plies)
    SELECT DISTINCT ON (k, mid, d1, d2, eng, pl, rk) k, mid, d1, d2, eng, rk, x->>'move_notation',
           (x->>'equity')::numeric, (x->>'error_vs_best')::numeric, (x->>'win_prob')::numeric,
           (x->>'win_gammon')::numeric, (x->>'win_backgammon')::numeric, (x->>'lose_gammon')::numeric,
           (x->>'lose_backgammon')::numeric, at, pl
    FROM (SELECT x, gnubg_position_key(x->>'gnubg_position_id') AS k, x->>'gnubg_match_id' AS mid,
                 (x->>'die1')::smallint AS d1, (x->>'die2')::smallint AS d2,
                 (x->>'evaluation_engine_id')::smallint AS eng, (x->>'plies')::smallint AS pl,
                 (x->>'rank')::smallint AS rk, COALESCE((x->>'evaluated_utc')::timestamptz, now()) AS at
          FROM jsonb_array_elements(v_hints) AS x) AS s
    WHERE NOT EXISTS (SELECT 1 FROM move_hint h
                      WHERE h.gnubg_position_id = s.k AND h.gnubg_match_id = s.mid AND h.die1 = s.d1 AND h.die2 = s.d2
                        AND h.evaluation_engine_id = s.eng AND h.plies = s.pl)
    ORDER BY k, mid, d1, d2, eng, pl, rk, at DESC;

    INSERT INTO cube_decision (gnubg_position_id, gnubg_match_id, evaluation_engine_id, take_equity, drop_equity,
                               too_good_to_double, cube_efficiency, evaluated_utc, recommended_action_id,
                               no_double_equity, double_drop_gain, double_take_gain, our_win_prob, our_gammon_prob,
                               our_backgammon_prob, opp_win_prob, opp_gammon_prob, opp_backgammon_prob, plies)
    SELECT DISTINCT ON (k, mid, eng, pl) k, mid, eng, (x->>'take_equity')::numeric, (x->>'drop_equity')::numeric,
           COALESCE((x->>'too_good_to_double')::boolean, false), (x->>'cube_efficiency')::numeric, at,
           (x->>'recommended_action_id')::smallint, (x->>'no_double_equity')::numeric,
           (x->>'double_drop_gain')::numeric, (x->>'double_take_gain')::numeric, (x->>'our_win_prob')::numeric,
           (x->>'our_gammon_prob')::numeric, (x->>'our_backgammon_prob')::numeric, (x->>'opp_win_prob')::numeric,
           (x->>'opp_gammon_prob')::numeric, (x->>'opp_backgammon_prob')::numeric, pl
    FROM (SELECT x, gnubg_position_key(x->>'gnubg_position_id') AS k, x->>'gnubg_match_id' AS mid,
                 (x->>'evaluation_engine_id')::smallint AS eng, (x->>'plies')::smallint AS pl,
                 COALESCE((x->>'evaluated_utc')::timestamptz, now()) AS at
          FROM jsonb_array_elements(v_cubes) AS x) AS s
    ORDER BY k, mid, eng, pl, at DESC
    ON CONFLICT (gnubg_position_id, gnubg_match_id, evaluation_engine_id, plies) DO UPDATE SET
        take_equity = EXCLUDED.take_equity, drop_equity = EXCLUDED.drop_equity,
        too_good_to_double = EXCLUDED.too_good_to_double, cube_efficiency = EXCLUDED.cube_efficiency,
        evaluated_utc = EXCLUDED.evaluated_utc, recommended_action_id = EXCLUDED.recommended_action_id,
        no_double_equity = EXCLUDED.no_double_equity, double_drop_gain = EXCLUDED.double_drop_gain,
        double_take_gain = EXCLUDED.double_take_gain, our_win_prob = EXCLUDED.our_win_prob,
        our_gammon_prob = EXCLUDED.our_gammon_prob, our_backgammon_prob = EXCLUDED.our_backgammon_prob,
        opp_win_prob = EXCLUDED.opp_win_prob, opp_gammon_prob = EXCLUDED.opp_gammon_prob,
        opp_backgammon_prob = EXCLUDED.opp_backgammon_prob;

    INSERT INTO position_evaluation (id, gnubg_position_id, gnubg_match_id, evaluation_engine_id, equity,
                                     cubeful_equity, win_prob, win_gammon, win_backgammon, lose_gammon,
                                     lose_backgammon, evaluated_utc, plies)
    SELECT DISTINCT ON (k, mid, eng, pl) gen_random_uuid(), k, mid, eng, (x->>'equity')::numeric,
           (x->>'cubeful_equity')::numeric, (x->>'win_prob')::numeric, (x->>'win_gammon')::numeric,
           (x->>'win_backgammon')::numeric, (x->>'lose_gammon')::numeric, (x->>'lose_backgammon')::numeric, at, pl
    FROM (SELECT x, gnubg_position_key(x->>'gnubg_position_id') AS k, x->>'gnubg_match_id' AS mid,
                 (x->>'evaluation_engine_id')::smallint AS eng, (x->>'plies')::smallint AS pl,
                 COALESCE((x->>'evaluated_utc')::timestamptz, now()) AS at
          FROM jsonb_array_elements(v_evals) AS x) AS s
    ORDER BY k, mid, eng, pl, at DESC
    ON CONFLICT ON CONSTRAINT uq_position_evaluation_identity DO UPDATE SET
        equity = EXCLUDED.equity, cubeful_equity = EXCLUDED.cubeful_equity, win_prob = EXCLUDED.win_prob,
        win_gammon = EXCLUDED.win_gammon, win_backgammon = EXCLUDED.win_backgammon,
        lose_gammon = EXCLUDED.lose_gammon, lose_backgammon = EXCLUDED.lose_backgammon,
        evaluated_utc = EXCLUDED.evaluated_utc;

    IF v_dice IS NOT NULL THEN
        DELETE FROM match_dice_roll WHERE match_id = v_id;
        INSERT INTO match_dice_transcript (match_id, scheme, commitment_hash, roll_hmac, dice_per_roll)
        VALUES (v_id, v_dice->>'scheme', v_dice->>'commitment_hash', v_dice->>'roll_hmac',
                (v_dice->>'dice_per_roll')::smallint)
        ON CONFLICT (match_id) DO UPDATE SET scheme = EXCLUDED.scheme, commitment_hash = EXCLUDED.commitment_hash,
            roll_hmac = EXCLUDED.roll_hmac, dice_per_roll = EXCLUDED.dice_per_roll;
        INSERT INTO match_dice_roll (match_id, nonce, seat_one_commitment, seat_two_commitment, seat_one_entropy,
                                     seat_two_entropy, dice)
        SELECT v_id, (r->>'nonce')::integer, r->>'seat_one_commitment', r->>'seat_two_commitment',
               r->>'seat_one_entropy', r->>'seat_two_entropy',
               CASE WHEN jsonb_typeof(r->'dice') = 'array'
                    THEN ARRAY(SELECT (d #>> '{}')::smallint FROM jsonb_array_elements(r->'dice') WITH ORDINALITY
                               AS a(d, n) ORDER BY a.n)
               END
        FROM jsonb_array_elements(v_rolls) AS r;
    END IF;

    -- What the document no longer holds goes, children first, by the turn
    -- keys gathered above, so the removal does not read the document per row;
    -- the turns of a game passed over are all the document's.
    v_game_keys := ARRAY(SELECT (g->>'game_id')::smallint FROM jsonb_array_elements(v_games) AS g);
    DELETE FROM turn_eval AS te
    WHERE te.match_id = v_id AND te.game_id::bigint * 65536 + te.turn_no <> ALL (v_turn_keys)
      AND te.game_id <> ALL (v_same_ids);
    DELETE FROM turn AS tu
    WHERE tu.match_id = v_id AND tu.game_id::bigint * 65536 + tu.turn_no <> ALL (v_turn_keys)
      AND tu.game_id <> ALL (v_same_ids);
    -- The hashes now stored are this save's, each for a game it keeps.
    DELETE FROM game_sections_digest WHERE match_id = v_id;
    INSERT INTO game_sections_digest (match_id, game_id, digest)
    SELECT v_id, g.game_id, x.digest
    FROM unnest(p_digest_games, p_digests) AS x(game_id, digest)
    JOIN game g ON g.match_id = v_id AND g.game_id::text = x.game_id AND g.game_id = ANY (v_game_keys);
    DELETE FROM game AS ga
    WHERE ga.match_id = v_id AND ga.game_id <> ALL (v_game_keys);

    UPDATE match SET position_count = (SELECT count(*) FROM turn WHERE match_id = v_id) WHERE id = v_id;
    -- The rows copied in after the call are written in bulk too; the
    -- transaction's end puts the checks back.
    IF p_copy_follows THEN
        PERFORM set_config('session_replication_role', 'replica', true);
    END IF;
END
$$;

-- The same save with every long section as json.
CREATE OR REPLACE FUNCTION match_save_sections(p_head jsonb, p_turns json, p_moves json, p_turn_evals json)
    RETURNS void
LANGUAGE sql AS $$
    SELECT match_save_sections(p_head, p_turns, p_moves, p_turn_evals, NULL, NULL, NULL, NULL, NULL, NULL)
$$;

-- The hashes a match's games were last saved with, by game id as text.
CREATE OR REPLACE FUNCTION match_game_digests(p_match_id uuid) RETURNS TABLE (game_id text, digest text)
LANGUAGE sql STABLE AS $$
    SELECT s.game_id::text, s.digest FROM game_sections_digest s WHERE s.match_id = p_match_id
$$;

-- The same save for a whole document, read in one pass into its sections.
CREATE OR REPLACE FUNCTION match_save(p_doc json) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_head jsonb := '{}'::jsonb;
    v_turns json;
    v_moves json;
    v_turn_evals json;
    v_key text;
    v_value json;
BEGIN
    -- A key given twice counts with its last value, as in jsonb.
    IF json_typeof(p_doc) = 'object' THEN
        FOR v_key, v_value IN SELECT d.key, d.value FROM json_each(p_doc) AS d LOOP
            CASE v_key
                WHEN 'turns' THEN v_turns := v_value;
                WHEN 'turnMoves' THEN v_moves := v_value;
                WHEN 'turnEvals' THEN v_turn_evals := v_value;
                ELSE v_head := v_head || jsonb_build_object(v_key, v_value::jsonb);
            END CASE;
        END LOOP;
    END IF;
    PERFORM match_save_sections(v_head, v_turns, v_moves, v_turn_evals);
END
$$;

-- The same save for a document already held as jsonb.
CREATE OR REPLACE FUNCTION match_save(p_doc jsonb) RETURNS void
LANGUAGE sql AS $$
    SELECT match_save(p_doc::json)
$$;

-- Values as json writes them, for the long sections of a load, which are
-- written as text field by field: row_to_json looks each column's type up
-- again for every row, which costs several times the row itself. Each of
-- these inlines into the statement that calls it.
CREATE OR REPLACE FUNCTION json_literal(p_value text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(to_json(p_value)::text, 'null')
$$;

CREATE OR REPLACE FUNCTION json_literal(p_value integer) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT COALESCE(p_value::text, 'null')
$$;

CREATE OR REPLACE FUNCTION json_literal(p_value boolean) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT COALESCE(p_value::text, 'null')
$$;

CREATE OR REPLACE FUNCTION json_literal(p_value timestamp with time zone) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(to_json(p_value)::text, 'null')
$$;

-- A number that is no JSON number (NaN) becomes a string, as json makes it.
CREATE OR REPLACE FUNCTION json_number(p_value numeric) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN p_value IS NULL THEN 'null' WHEN p_value = 'NaN' THEN '"NaN"' ELSE p_value::text END
$$;

-- The document is JSON text: it only travels to the page, which reads it as it
-- is. The short sections are built by json; the turns, their moves and their
-- evaluations, thousands of rows in a long match, are written field by field.
-- PL/pgSQL keeps the statement's plan from one load to the next, where an SQL
-- function would plan it again at every call.
DROP FUNCTION IF EXISTS match_load(uuid);
CREATE FUNCTION match_load(p_match_id uuid) RETURNS text
LANGUAGE plpgsql STABLE AS $fn$
BEGIN
    RETURN (
    WITH pos AS (SELECT t.position_before AS k, t.gnubg_match_id AS mid FROM turn t WHERE t.match_id = p_match_id)
    -- concat takes a section without rows (a null) as nothing, where || would give null.
    SELECT concat(
        '{"match":', to_json(m)::text,
        ',"seats":', COALESCE((SELECT json_agg(json_build_object('name', p.name, 'engine_id', p.engine_id,
                                                                  'sort_order', mp.sort_order) ORDER BY mp.sort_order)
                               FROM match_player mp JOIN player p ON p.id = mp.player_id
                               WHERE mp.match_id = m.id)::text, '[]'),
        ',"games":', COALESCE((SELECT json_agg(g ORDER BY g.game_id) FROM game g WHERE g.match_id = m.id)::text, '[]'),
        ',"turns":[',
        (SELECT string_agg('{"match_id":"' || t.match_id::text || '","game_id":' || t.game_id::text
                           || ',"turn_no":' || t.turn_no::text || ',"player":' || t.player::text
                           || ',"cube_value_before":' || t.cube_value_before::text
                           || ',"cube_owner_before":' || t.cube_owner_before::text
                           || ',"cube_value_after":' || json_literal(t.cube_value_after)
                           || ',"cube_owner_after":' || json_literal(t.cube_owner_after)
                           || ',"die1":' || json_literal(t.die1) || ',"die2":' || json_literal(t.die2)
                           || ',"dice_key":' || json_literal(t.dice_key)
                           || ',"pips_bottom_before":' || json_literal(t.pips_bottom_before)
                           || ',"pips_top_before":' || json_literal(t.pips_top_before)
                           || ',"pips_bottom_after":' || json_literal(t.pips_bottom_after)
                           || ',"pips_top_after":' || json_literal(t.pips_top_after)
                           || ',"notation":' || json_literal(t.notation::text)
                           || ',"turn_started_at":' || json_literal(t.turn_started_at)
                           || ',"turn_duration_ms":' || json_literal(t.turn_duration_ms)
                           || ',"gnubg_position_id":' || json_literal(t.gnubg_position_id::text)
                           || ',"gnubg_match_id":' || json_literal(t.gnubg_match_id::text)
                           || ',"is_illegal":' || t.is_illegal::text
                           || ',"video_timestamp_ms":' || json_literal(t.video_timestamp_ms)
                           || ',"cube_action_id":' || t.cube_action_id::text
                           || ',"clock_event_id":' || json_literal(t.clock_event_id::text)
                           || ',"first_attempt_decision_id":' || json_literal(t.first_attempt_decision_id)
                           || ',"first_attempt_notation":' || json_literal(t.first_attempt_notation::text)
                           || ',"first_attempt_error_millipoints":' || json_literal(t.first_attempt_error_millipoints)
                           || ',"gnubg_position_id_after":' || json_literal(gnubg_position_id(t.position_after))
                           || '}', ',' ORDER BY t.game_id, t.turn_no)
         FROM turn t WHERE t.match_id = m.id),
        '],"turnMoves":[',
        (SELECT string_agg('{"match_id":"' || mv.match_id::text || '","game_id":' || mv.game_id::text
                           || ',"turn_no":' || mv.turn_no::text || ',"move_no":' || mv.move_no::text
                           || ',"from_point":' || mv.from_point::text || ',"to_point":' || mv.to_point::text
                           || ',"is_hit":' || mv.is_hit::text || ',"is_bear_off":' || mv.is_bear_off::text
                           || ',"notation":' || json_literal(mv.notation::text)
                           || '}', ',' ORDER BY mv.game_id, mv.turn_no, mv.move_no)
         FROM turn_move mv WHERE mv.match_id = m.id),
        '],"turnEvals":[',
        (SELECT string_agg('{"match_id":"' || e.match_id::text || '","game_id":' || e.game_id::text
                           || ',"turn_no":' || e.turn_no::text
                           || ',"chequer_error_millipoints":' || json_literal(e.chequer_error_millipoints)
                           || ',"cube_error_millipoints":' || json_literal(e.cube_error_millipoints)
                           || ',"engine_id":' || e.engine_id::text || ',"luck_equity":' || json_number(e.luck_equity)
                           || '}', ',' ORDER BY e.game_id, e.turn_no, e.engine_id)
         FROM turn_eval e WHERE e.match_id = m.id),
        ']',
        ',"gameEvals":', COALESCE((SELECT json_agg(e ORDER BY e.game_id, e.engine_id, e.is_top_player)
                               FROM game_eval e WHERE e.match_id = m.id)::text, '[]'),
        ',"matchEvals":', COALESCE((SELECT json_agg(e ORDER BY e.engine_id, e.is_top_player)
                                FROM match_eval e WHERE e.match_id = m.id)::text, '[]'),
        -- Analyses are shared by position: every engine's, whichever match stored them.
        -- Each is listed in the order of its whole key: a position is analysed for each
        -- score, cube and roll it was reached at, and a load lists them alike every time.
        ',"moveHints":', COALESCE((SELECT json_agg(h ORDER BY gnubg_position_key(h.gnubg_position_id), h.gnubg_match_id, h.die1, h.die2,
                                              h.evaluation_engine_id, h.plies, h.rank)
                               FROM (SELECT gnubg_position_id(h.gnubg_position_id) AS gnubg_position_id,
                                            h.gnubg_match_id, h.die1, h.die2, h.evaluation_engine_id, h.rank,
                                            h.move_notation, h.equity, h.error_vs_best, h.win_prob, h.win_gammon,
                                            h.win_backgammon, h.lose_gammon, h.lose_backgammon, h.evaluated_utc,
                                            h.plies
                                     FROM move_hint h
                                     WHERE EXISTS (SELECT 1 FROM pos WHERE pos.k = h.gnubg_position_id
                                                                       AND pos.mid = h.gnubg_match_id)) h)::text,
                              '[]'),
        ',"cubeDecisions":', COALESCE((SELECT json_agg(c ORDER BY gnubg_position_key(c.gnubg_position_id), c.gnubg_match_id,
                                                  c.evaluation_engine_id, c.plies)
                                   FROM (SELECT gnubg_position_id(c.gnubg_position_id) AS gnubg_position_id,
                                                c.gnubg_match_id, c.evaluation_engine_id, c.take_equity,
                                                c.drop_equity, c.too_good_to_double, c.cube_efficiency,
                                                c.evaluated_utc, c.recommended_action_id, c.no_double_equity,
                                                c.double_drop_gain, c.double_take_gain, c.our_win_prob,
                                                c.our_gammon_prob, c.our_backgammon_prob, c.opp_win_prob,
                                                c.opp_gammon_prob, c.opp_backgammon_prob, c.plies
                                         FROM cube_decision c
                                         WHERE EXISTS (SELECT 1 FROM pos WHERE pos.k = c.gnubg_position_id
                                                                           AND pos.mid = c.gnubg_match_id)) c)::text,
                                  '[]'),
        ',"diceTranscript":', COALESCE((SELECT json_build_object('scheme', d.scheme, 'commitment_hash', d.commitment_hash,
                                                    'roll_hmac', d.roll_hmac, 'dice_per_roll', d.dice_per_roll)
                           FROM match_dice_transcript d WHERE d.match_id = m.id)::text, 'null'),
        ',"diceRolls":', COALESCE((SELECT json_agg(json_build_object('nonce', r.nonce,
                                                                 'seat_one_commitment', r.seat_one_commitment,
                                                                 'seat_two_commitment', r.seat_two_commitment,
                                                                 'seat_one_entropy', r.seat_one_entropy,
                                                                 'seat_two_entropy', r.seat_two_entropy,
                                                                 'dice', r.dice) ORDER BY r.nonce)
                               FROM match_dice_roll r WHERE r.match_id = m.id)::text, '[]'),
        ',"positionEvaluations":', COALESCE((SELECT json_agg(pe ORDER BY gnubg_position_key(pe.gnubg_position_id), pe.gnubg_match_id,
                                                       pe.evaluation_engine_id, pe.plies)
                                         FROM (SELECT pe.id, gnubg_position_id(pe.gnubg_position_id)
                                                          AS gnubg_position_id, pe.gnubg_match_id,
                                                      pe.evaluation_engine_id, pe.equity, pe.cubeful_equity,
                                                      pe.win_prob, pe.win_gammon, pe.win_backgammon, pe.lose_gammon,
                                                      pe.lose_backgammon, pe.evaluated_utc, pe.plies
                                               FROM position_evaluation pe
                                               WHERE EXISTS (SELECT 1 FROM pos WHERE pos.k = pe.gnubg_position_id
                                                                                 AND pos.mid = pe.gnubg_match_id)) pe)::text,
                                        '[]'),
        '}')
    FROM match m
    WHERE m.id = p_match_id);
END
$fn$;

CREATE OR REPLACE FUNCTION match_delete(p_match_id uuid) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    -- No cascade from match: every table that hangs on a match is named here.
    DELETE FROM match_dice_roll WHERE match_id = p_match_id;
    DELETE FROM match_dice_transcript WHERE match_id = p_match_id;
    DELETE FROM game_sections_digest WHERE match_id = p_match_id;
    DELETE FROM turn_eval WHERE match_id = p_match_id;
    DELETE FROM turn_move WHERE match_id = p_match_id;
    DELETE FROM turn WHERE match_id = p_match_id;
    DELETE FROM match_eval WHERE match_id = p_match_id;
    DELETE FROM game_eval WHERE match_id = p_match_id;
    DELETE FROM match_player WHERE match_id = p_match_id;
    DELETE FROM game WHERE match_id = p_match_id;
    DELETE FROM match WHERE id = p_match_id;
END
$$;

CREATE OR REPLACE FUNCTION match_list(p_take integer DEFAULT 200) RETURNS jsonb
LANGUAGE sql STABLE AS $$
    WITH newest AS (
        SELECT m.*, COALESCE(m.last_update_utc, m.created_utc) AS saved_at
        FROM match m
        ORDER BY COALESCE(m.last_update_utc, m.created_utc) DESC
        LIMIT p_take
    ), rows AS (
        SELECT n.saved_at, jsonb_build_object(
            'id', n.id,
            'savedAt', n.saved_at,
            'player1', n.player_bottom,
            'player2', n.player_top,
            'matchLength', COALESCE(n.length, 0),
            'games', COALESCE(s.games, 0),
            'engineLabel', COALESCE(ee.display_name, ''),
            'prBottom', (SELECT x.pr_overall FROM match_eval x
                         WHERE x.match_id = n.id AND x.engine_id = e.engine_id AND NOT x.is_top_player),
            'prTop', (SELECT x.pr_overall FROM match_eval x
                      WHERE x.match_id = n.id AND x.engine_id = e.engine_id AND x.is_top_player),
            'scoreBottom', COALESCE(s.score_bottom, 0),
            'scoreTop', COALESCE(s.score_top, 0),
            'finished', n.ended_utc IS NOT NULL
                        OR (COALESCE(n.length, 0) > 0
                            AND GREATEST(COALESCE(s.score_bottom, 0), COALESCE(s.score_top, 0)) >= n.length),
            'source', n.source,
            -- A match rolled with the other player cannot go on with local dice.
            'diceRecord', EXISTS (SELECT 1 FROM match_dice_transcript t WHERE t.match_id = n.id)) AS row
        FROM newest n
        LEFT JOIN LATERAL (
            -- Each side's match score: the score the first game started at (a match
            -- may be recorded from a score on) and the points of the games it won.
            SELECT count(*) AS games,
                   COALESCE((array_agg(g.score_bottom_before ORDER BY g.game_id))[1], 0)
                       + COALESCE(SUM(g.points_won) FILTER (WHERE g.winner = false), 0) AS score_bottom,
                   COALESCE((array_agg(g.score_top_before ORDER BY g.game_id))[1], 0)
                       + COALESCE(SUM(g.points_won) FILTER (WHERE g.winner = true), 0) AS score_top
            FROM game g WHERE g.match_id = n.id) s ON true
        LEFT JOIN LATERAL (
            SELECT x.engine_id FROM match_eval x WHERE x.match_id = n.id
            ORDER BY x.evaluated_utc DESC, x.engine_id DESC LIMIT 1) e ON true
        LEFT JOIN evaluation_engine ee ON ee.id = e.engine_id
    )
    SELECT COALESCE(jsonb_agg(r.row ORDER BY r.saved_at DESC), '[]'::jsonb) FROM rows r
$$;

-- Saved positions ----------------------------------------------------------------

CREATE OR REPLACE FUNCTION position_save(p_owner_user_id uuid, p_id uuid, p_name text, p_position_id text,
                                         p_match_id text, p_notes text, p_now timestamp with time zone)
RETURNS uuid
LANGUAGE plpgsql AS $$
DECLARE
    v_key bytea := gnubg_position_key(p_position_id);
    v_owner uuid;
    v_target uuid;
BEGIN
    SELECT owner_user_id INTO v_owner FROM saved_position WHERE id = p_id;
    IF FOUND THEN
        IF v_owner <> p_owner_user_id THEN
            RAISE EXCEPTION 'saved position % belongs to another owner', p_id;
        END IF;
        v_target := p_id;
    ELSE
        -- Saving a position the library already holds edits that entry.
        SELECT id INTO v_target FROM saved_position
        WHERE owner_user_id = p_owner_user_id AND gnubg_position_id = v_key AND gnubg_match_id = p_match_id;
    END IF;
    IF v_target IS NULL THEN
        INSERT INTO saved_position (id, owner_user_id, gnubg_position_id, gnubg_match_id, name, notes, created_utc,
                                    updated_utc)
        VALUES (p_id, p_owner_user_id, v_key, p_match_id, p_name, p_notes, p_now, p_now);
        RETURN p_id;
    END IF;
    UPDATE saved_position SET gnubg_position_id = v_key, gnubg_match_id = p_match_id, name = p_name, notes = p_notes,
                              updated_utc = p_now
    WHERE id = v_target;
    RETURN v_target;
END
$$;

CREATE OR REPLACE FUNCTION position_list(p_owner_user_id uuid) RETURNS jsonb
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(jsonb_agg(jsonb_build_object(
               'id', s.id, 'name', s.name, 'positionId', gnubg_position_id(s.gnubg_position_id),
               'matchId', s.gnubg_match_id, 'notes', s.notes, 'createdUtc', s.created_utc,
               'updatedUtc', s.updated_utc) ORDER BY s.updated_utc DESC), '[]'::jsonb)
    FROM saved_position s
    WHERE s.owner_user_id = p_owner_user_id
$$;

CREATE OR REPLACE FUNCTION position_delete(p_owner_user_id uuid, p_id uuid) RETURNS void
LANGUAGE sql AS $$
    DELETE FROM saved_position WHERE id = p_id AND owner_user_id = p_owner_user_id
$$;
