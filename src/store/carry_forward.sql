-- Carrying rows from a parked schema into a freshly built one during an
-- upgrade. Only table, column and schema names reach the statements, each
-- quoted as an identifier.

CREATE OR REPLACE FUNCTION app_local_check_references() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    c record;
    v_cond text;
    v_dangling boolean;
BEGIN
    -- The copy runs with reference checks off; a row whose reference the new
    -- schema no longer holds must stop the upgrade rather than be carried.
    FOR c IN
        SELECT con.conname, con.conrelid, con.confrelid, con.conkey, con.confkey
        FROM pg_constraint con
        JOIN pg_class cl ON cl.oid = con.conrelid
        JOIN pg_namespace ns ON ns.oid = cl.relnamespace
        WHERE con.contype = 'f' AND ns.nspname = current_schema()
        ORDER BY cl.relname, con.conname
    LOOP
        SELECT string_agg(format('r.%I = c.%I', pa.attname, ca.attname), ' AND ' ORDER BY k.n)
        INTO v_cond
        FROM unnest(c.conkey, c.confkey) WITH ORDINALITY AS k(child_att, parent_att, n)
        JOIN pg_attribute ca ON ca.attrelid = c.conrelid AND ca.attnum = k.child_att
        JOIN pg_attribute pa ON pa.attrelid = c.confrelid AND pa.attnum = k.parent_att;
        EXECUTE format(
            'SELECT EXISTS (SELECT 1 FROM %s c WHERE %s AND NOT EXISTS (SELECT 1 FROM %s r WHERE %s))',
            c.conrelid::regclass,
            (SELECT string_agg(format('c.%I IS NOT NULL', ca.attname), ' AND ')
             FROM unnest(c.conkey) AS k(att)
             JOIN pg_attribute ca ON ca.attrelid = c.conrelid AND ca.attnum = k.att),
            c.confrelid::regclass, v_cond)
        INTO v_dangling;
        IF v_dangling THEN
            RAISE EXCEPTION 'rows of % refer to rows that are gone (%)', c.conrelid::regclass, c.conname;
        END IF;
    END LOOP;
END
$$;

CREATE OR REPLACE FUNCTION app_local_copy_forward(p_from text)
RETURNS TABLE (table_name text, rows_copied bigint)
LANGUAGE plpgsql AS $$
DECLARE
    v_table text;
    v_has_rows boolean;
    v_columns text;
    v_count bigint;
BEGIN
    SET session_replication_role = replica;
    FOR v_table IN
        SELECT c.relname::text
        FROM pg_class c
        JOIN pg_namespace n ON n.oid = c.relnamespace
        WHERE n.nspname = current_schema() AND c.relkind = 'r'
          AND EXISTS (SELECT 1 FROM pg_class pc JOIN pg_namespace pn ON pn.oid = pc.relnamespace
                      WHERE pn.nspname = p_from AND pc.relname = c.relname AND pc.relkind = 'r')
        ORDER BY c.relname
    LOOP
        EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I)', current_schema(), v_table) INTO v_has_rows;
        CONTINUE WHEN v_has_rows;
        SELECT string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum)
        INTO v_columns
        FROM pg_attribute a
        WHERE a.attrelid = format('%I.%I', current_schema(), v_table)::regclass
          AND a.attnum > 0 AND NOT a.attisdropped
          AND EXISTS (SELECT 1 FROM pg_attribute pa
                      WHERE pa.attrelid = format('%I.%I', p_from, v_table)::regclass
                        AND pa.attname = a.attname AND pa.attnum > 0 AND NOT pa.attisdropped);
        CONTINUE WHEN v_columns IS NULL;
        EXECUTE format('INSERT INTO %I.%I (%s) SELECT %s FROM %I.%I', current_schema(), v_table, v_columns,
                       v_columns, p_from, v_table);
        GET DIAGNOSTICS v_count = ROW_COUNT;
        table_name := v_table;
        rows_copied := v_count;
        RETURN NEXT;
    END LOOP;
    SET session_replication_role = origin;
    PERFORM app_local_check_references();
END
$$;

CREATE OR REPLACE FUNCTION app_local_resync_sequences()
RETURNS TABLE (sequence_name text, set_to bigint)
LANGUAGE plpgsql AS $$
DECLARE
    r record;
    v_max bigint;
BEGIN
    FOR r IN
        SELECT c.relname::text AS tbl, a.attname::text AS col,
               pg_get_serial_sequence(format('%I.%I', current_schema(), c.relname), a.attname) AS seq
        FROM pg_class c
        JOIN pg_namespace n ON n.oid = c.relnamespace
        JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
        WHERE n.nspname = current_schema() AND c.relkind = 'r'
          AND pg_get_serial_sequence(format('%I.%I', current_schema(), c.relname), a.attname) IS NOT NULL
        ORDER BY c.relname, a.attname
    LOOP
        EXECUTE format('SELECT COALESCE(MAX(%I), 0) FROM %I.%I', r.col, current_schema(), r.tbl) INTO v_max;
        sequence_name := r.seq;
        set_to := GREATEST(v_max, 1);
        PERFORM setval(r.seq, set_to);
        RETURN NEXT;
    END LOOP;
END
$$;
