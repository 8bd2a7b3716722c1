<?xml version="1.0" encoding="UTF-8"?>
<!-- The scheduled tasks: each stored task with its sentence and a box to
     delete it by its id, and the forms that add a verify (once or on a
     schedule), a one-time rebuild and the disk-health check of all disks.
     Every form posts to task.cgi; the dates start from the server's clock
     ("server_time"). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="page" select="/zem_morvane_page"/>
  <xsl:variable name="now" select="$page/server_time"/>
  <xsl:variable name="days" select="'Sunday Monday Tuesday Wednesday Thursday Friday Saturday '"/>

  <xsl:template name="task-style">
    <style type="text/css">
      form.task fieldset { border: 1px solid #e1e6ec; margin: 8px 0; padding: 6px 10px; }
      form.task label.field { display: inline-block; width: 110px; margin: 4px 0; }
      form.task input.num { width: 52px; padding: 3px; }
      form.task input[type=text].name { width: 240px; padding: 3px; }
      .empty { color: #5b6b7b; font-style: italic; }
    </style>
  </xsl:template>

  <xsl:template name="hidden">
    <xsl:param name="func"/>
    <input type="hidden" name="func" value="{$func}"/>
    <input type="hidden" name="userid" value="{$uid}"/>
  </xsl:template>

  <!-- A number field, starting at the value given. -->
  <xsl:template name="number">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <input type="text" class="num" name="{$name}" value="{$value}"/>
  </xsl:template>

  <xsl:template name="date-fields">
    <xsl:param name="prefix"/>
    <xsl:call-template name="number"><xsl:with-param name="name" select="concat($prefix, 'year')"/><xsl:with-param name="value" select="$now/year"/></xsl:call-template>
    <xsl:text>-</xsl:text>
    <xsl:call-template name="number"><xsl:with-param name="name" select="concat($prefix, 'month')"/><xsl:with-param name="value" select="$now/month"/></xsl:call-template>
    <xsl:text>-</xsl:text>
    <xsl:call-template name="number"><xsl:with-param name="name" select="concat($prefix, 'day')"/><xsl:with-param name="value" select="$now/day"/></xsl:call-template>
  </xsl:template>

  <xsl:template name="time-fields">
    <xsl:param name="prefix"/>
    <xsl:call-template name="number"><xsl:with-param name="name" select="concat($prefix, 'hour')"/><xsl:with-param name="value" select="$now/hour"/></xsl:call-template>
    <xsl:text>:</xsl:text>
    <xsl:call-template name="number"><xsl:with-param name="name" select="concat($prefix, 'minute')"/><xsl:with-param name="value" select="$now/minute"/></xsl:call-template>
    <xsl:text>:</xsl:text>
    <xsl:call-template name="number"><xsl:with-param name="name" select="concat($prefix, 'second')"/><xsl:with-param name="value" select="'0'"/></xsl:call-template>
  </xsl:template>

  <!-- "weekday" by the day names exactly as the server compares them. -->
  <xsl:template name="day-options">
    <xsl:param name="rest" select="$days"/>
    <xsl:if test="$rest != ''">
      <xsl:variable name="day" select="substring-before($rest, ' ')"/>
      <option value="{$day}"><xsl:value-of select="$day"/></option>
      <xsl:call-template name="day-options"><xsl:with-param name="rest" select="substring-after($rest, ' ')"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="monthday-options">
    <xsl:param name="day" select="1"/>
    <xsl:if test="$day &lt;= 31">
      <option value="{$day}"><xsl:value-of select="$day"/></option>
      <xsl:call-template name="monthday-options"><xsl:with-param name="day" select="$day + 1"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="weekday-monthday">
    <xsl:param name="form"/>
    <label class="field" for="{$form}_weekday">Day of week</label>
    <select name="weekday" id="{$form}_weekday"><xsl:call-template name="day-options"/></select>
    <br/>
    <label class="field" for="{$form}_monthday">Day of month</label>
    <select name="monthday" id="{$form}_monthday"><xsl:call-template name="monthday-options"/></select>
  </xsl:template>

  <!-- The arrays a task form offers, one radio "radio_arrid" each. -->
  <xsl:template name="array-choice">
    <xsl:param name="arrays"/>
    <xsl:param name="form"/>
    <xsl:for-each select="$arrays/array">
      <label class="array">
        <input type="radio" name="radio_arrid" value="{@id}" id="{$form}_{@id}">
          <xsl:if test="position() = 1"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
        </input>
        <xsl:value-of select="name"/>
      </label>
      <xsl:text> </xsl:text>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="name-field">
    <xsl:param name="form"/>
    <xsl:param name="value"/>
    <label class="field" for="{$form}_taskname">Task name</label>
    <input type="text" class="name" name="taskname" id="{$form}_taskname" value="{$value}" maxlength="59"/>
  </xsl:template>

  <xsl:template name="task-list">
    <xsl:variable name="tasks" select="$page/tasks/task"/>
    <form class="box" id="tasklist" method="post" action="task.cgi"
          onsubmit="return confirm('Delete the checked tasks?');">
      <h2>Scheduled tasks</h2>
      <xsl:call-template name="hidden"><xsl:with-param name="func" select="'DeleteTask'"/></xsl:call-template>
      <xsl:choose>
        <xsl:when test="$tasks">
          <table class="list" id="tasks">
            <tr><th></th><th>Name</th><th>Schedule</th><th>Created</th><th>Modified</th></tr>
            <xsl:for-each select="$tasks">
              <tr class="task">
                <td><input type="checkbox" name="check_{position() - 1}" value="{@id}"/></td>
                <td class="name"><xsl:value-of select="name"/></td>
                <td class="description"><xsl:value-of select="description"/></td>
                <td><xsl:value-of select="create"/></td>
                <td><xsl:value-of select="last_modify"/></td>
              </tr>
            </xsl:for-each>
          </table>
          <input type="submit" id="delete" value="Delete"/>
        </xsl:when>
        <xsl:otherwise><p class="empty">No scheduled tasks.</p></xsl:otherwise>
      </xsl:choose>
    </form>
  </xsl:template>

  <xsl:template name="verify-form">
    <xsl:variable name="arrays" select="$page/tasks/verify_arrays/arrays"/>
    <form class="box task" id="verify" method="post" action="task.cgi">
      <h2>Verify an array</h2>
      <xsl:choose>
        <xsl:when test="$arrays/array">
          <xsl:call-template name="hidden"><xsl:with-param name="func" select="'AddTask'"/></xsl:call-template>
          <input type="hidden" name="tasktype" value="verify"/>
          <div><xsl:call-template name="array-choice"><xsl:with-param name="arrays" select="$arrays"/><xsl:with-param name="form" select="'verify'"/></xsl:call-template></div>
          <div><xsl:call-template name="name-field"><xsl:with-param name="form" select="'verify'"/><xsl:with-param name="value" select="'Verify'"/></xsl:call-template></div>
          <fieldset>
            <label><input type="radio" name="occurstype" value="onetime" id="verify_onetime" checked="checked"/>Once at</label>
            <xsl:text> </xsl:text>
            <xsl:call-template name="date-fields"><xsl:with-param name="prefix" select="'start_'"/></xsl:call-template>
            <xsl:text> </xsl:text>
            <xsl:call-template name="time-fields"><xsl:with-param name="prefix" select="'start_'"/></xsl:call-template>
          </fieldset>
          <fieldset>
            <label><input type="radio" name="occurstype" value="recurring" id="verify_recurring"/>Every</label>
            <xsl:text> </xsl:text>
            <xsl:call-template name="number"><xsl:with-param name="name" select="'every'"/><xsl:with-param name="value" select="'1'"/></xsl:call-template>
            <select name="everytype" id="verify_everytype">
              <option value="Day(s)">Day(s)</option>
              <option value="Week(s)">Week(s)</option>
              <option value="Month(s)">Month(s)</option>
            </select>
            <br/>
            <xsl:call-template name="weekday-monthday"><xsl:with-param name="form" select="'verify'"/></xsl:call-template>
            <br/>
            <label class="field">At</label>
            <xsl:call-template name="time-fields"><xsl:with-param name="prefix" select="'every_'"/></xsl:call-template>
            <br/>
            <label class="field">From</label>
            <xsl:call-template name="date-fields"><xsl:with-param name="prefix" select="'from_'"/></xsl:call-template>
            <br/>
            <label><input type="radio" name="enddate" value="noenddate" id="verify_noend" checked="checked"/>No end</label>
            <xsl:text> </xsl:text>
            <label><input type="radio" name="enddate" value="enddate" id="verify_end"/>Until</label>
            <xsl:text> </xsl:text>
            <xsl:call-template name="date-fields"><xsl:with-param name="prefix" select="'to_'"/></xsl:call-template>
          </fieldset>
          <input type="submit" id="verify_add" value="Add"/>
        </xsl:when>
        <xsl:otherwise><p class="empty">No array can be verified now.</p></xsl:otherwise>
      </xsl:choose>
    </form>
  </xsl:template>

  <xsl:template name="rebuild-form">
    <xsl:variable name="arrays" select="$page/tasks/rebuild_arrays/arrays"/>
    <form class="box task" id="rebuild" method="post" action="task.cgi">
      <h2>Rebuild an array once</h2>
      <xsl:choose>
        <xsl:when test="$arrays/array">
          <xsl:call-template name="hidden"><xsl:with-param name="func" select="'AddTask'"/></xsl:call-template>
          <input type="hidden" name="tasktype" value="rebuild"/>
          <div><xsl:call-template name="array-choice"><xsl:with-param name="arrays" select="$arrays"/><xsl:with-param name="form" select="'rebuild'"/></xsl:call-template></div>
          <div><xsl:call-template name="name-field"><xsl:with-param name="form" select="'rebuild'"/><xsl:with-param name="value" select="'Rebuild'"/></xsl:call-template></div>
          <label class="field">At</label>
          <xsl:call-template name="date-fields"><xsl:with-param name="prefix" select="'start_'"/></xsl:call-template>
          <xsl:text> </xsl:text>
          <xsl:call-template name="time-fields"><xsl:with-param name="prefix" select="'start_'"/></xsl:call-template>
          <br/>
          <input type="submit" id="rebuild_add" value="Add"/>
        </xsl:when>
        <xsl:otherwise><p class="empty">No array can be rebuilt now.</p></xsl:otherwise>
      </xsl:choose>
    </form>
  </xsl:template>

  <xsl:template name="disk-check-form">
    <xsl:if test="$page/tasks/dkw_task = '1'">
      <form class="box task" id="dkw" method="post" action="task.cgi">
        <h2>Check all disks</h2>
        <xsl:call-template name="hidden"><xsl:with-param name="func" select="'AddTask'"/></xsl:call-template>
        <input type="hidden" name="tasktype" value="dkw"/>
        <div><xsl:call-template name="name-field"><xsl:with-param name="form" select="'dkw'"/><xsl:with-param name="value" select="'Disk check'"/></xsl:call-template></div>
        <label class="field" for="occurstype2">How often</label>
        <select name="occurstype2" id="occurstype2">
          <option value="daily">Every day</option>
          <option value="weekly">Every week</option>
          <option value="biweekly">Every 2 weeks</option>
          <option value="monthly">Every month</option>
        </select>
        <br/>
        <xsl:call-template name="weekday-monthday"><xsl:with-param name="form" select="'dkw'"/></xsl:call-template>
        <br/>
        <label class="field">At</label>
        <xsl:call-template name="time-fields"><xsl:with-param name="prefix" select="'start_'"/></xsl:call-template>
        <br/>
        <input type="submit" id="dkw_add" value="Add"/>
      </form>
    </xsl:if>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'task.cgi'"/>
      <xsl:with-param name="content">
        <xsl:call-template name="task-style"/>
        <xsl:call-template name="task-list"/>
        <xsl:call-template name="verify-form"/>
        <xsl:call-template name="rebuild-form"/>
        <xsl:call-template name="disk-check-form"/>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
